#pragma once
// The one live picture of the node program, its JSON form and the event that carries it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/job_record.h"
#include "node/named_mutex.h"
#include "runtime/app_handle.h"

namespace tavo::node {

inline constexpr std::size_t LOG_TAIL_LIMIT = 300;
// Bytes a log-tail line keeps (its start, cut at a character boundary): one huge line must not
// make every snapshot and its JSON huge.
inline constexpr std::size_t LOG_LINE_LIMIT = 64 * 1024;

// Values are fixed: the JSON writes a value above 7 as "error".
enum class NodePhase : std::uint8_t {
  stopped = 0,
  starting = 1,
  downloading = 2,
  loading_model = 3,
  connecting = 4,
  online = 5,
  reconnecting = 6,
  stopping = 7,
  error = 8,
};

// The JSON name of a phase ("error" for any value outside 0..7).
std::string_view phase_name(NodePhase phase);

struct DownloadProgress {
  std::string file;
  std::uint8_t pct = 0;  // 0..100
  bool operator==(const DownloadProgress&) const = default;
};

struct NodeError {
  std::string code;
  std::string message;
  bool operator==(const NodeError&) const = default;
};

// Fields in the order of their JSON keys; `unsavedJobs` is never written.
struct NodeState {
  NodePhase phase = NodePhase::stopped;
  std::optional<std::string> nodeId;
  std::optional<std::string> model;
  std::optional<std::string> wallet;
  std::optional<std::uint64_t> onlineSinceMs;
  std::uint64_t sessionRequests = 0;
  std::optional<DownloadProgress> download;
  std::optional<NodeError> lastError;
  std::deque<std::string> logTail;        // oldest first, at most LOG_TAIL_LIMIT
  std::deque<jobs::JobRecord> jobs;       // newest first, at most jobs::RECENT_JOBS_LIMIT
  std::vector<jobs::JobRecord> unsavedJobs;  // finished by a line, not yet in the job log

  bool operator==(const NodeState&) const = default;
};

// Appends the compact JSON form, every key present, in field order.
void write_node_state(const NodeState& state, std::string& out);

// The home of the one NodeState: the state behind the mutex named "state lock". Every read and
// write goes through `with`, which holds the lock only for the call.
class NodeStateCell {
 public:
  NodeStateCell() = default;
  explicit NodeStateCell(NodeState initial) : state_(std::move(initial)) {}
  NodeStateCell(const NodeStateCell&) = delete;
  NodeStateCell& operator=(const NodeStateCell&) = delete;

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(static_cast<const NodeState&>(state_));
  }

 private:
  mutable NamedMutex mutex_{"state lock"};
  NodeState state_;
};

// A complete copy, taken under the state lock.
NodeState snapshot_node_state(const NodeStateCell& cell);
// The same copy assigned into `into`, whose strings and queues keep their storage: with a state
// of the same shape the copy allocates nothing, which keeps the lock hold short.
void snapshot_node_state(const NodeStateCell& cell, NodeState& into);

// Sends a snapshot as the event "node_state"; a failure prints "[app] emit failed: {}" on
// standard error and is otherwise ignored. The caller must not hold the state lock.
void emit_node_state(const NodeStateCell& cell, AppHandle& app);

}  // namespace tavo::node
