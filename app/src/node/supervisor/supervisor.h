#pragma once
// The one owner of the node program's process: its command line, start, stop, the child-event
// task and the automatic restarts. Lock order: the child lock first; the args lock or the state
// lock may be taken inside it, never the reverse. No lock is held while a task waits.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "detect/llama_server.h"
#include "detect/lm_studio.h"
#include "detect/sidecar.h"
#include "base/result.h"
#include "node/named_mutex.h"
#include "node/node_state.h"
#include "process/process.h"
#include "runtime/app_handle.h"
#include "runtime/runtime.h"

namespace tavo::supervisor {

inline constexpr std::chrono::seconds FORCE_KILL_DELAY{4};
inline constexpr std::uint32_t MAX_RESTARTS = 3;
inline constexpr std::chrono::seconds RESTART_BACKOFF_STEP{5};
inline constexpr std::array<std::string_view, 6> FATAL_ERROR_CODES = {
    "fatal", "bad_wallet", "wrong_model", "bond_too_low", "bad_signature", "unknown_model"};

inline constexpr std::string_view kLmStudioUpstream = "http://127.0.0.1:1234/v1/chat/completions";
inline constexpr std::string_view kManagedMissing =
    "llama-server not found \xE2\x80\x94 install it with `brew install llama.cpp` or switch the backend in Settings";
inline constexpr std::string_view kNoBackend =
    "no inference backend found \xE2\x80\x94 install llama.cpp (`brew install llama.cpp`) or start LM Studio's local server";

using detect::sidecar_command;

// How a start finds its back-end.
struct Discovery {
  std::function<std::optional<std::string>()> find_llama_server = detect::find_llama_server;
  std::function<runtime::Task<detect::LmStudioStatus>()> probe_lm_studio = detect::probe_lm_studio;
};

// Internal parameters, fixed before the first start; the product never changes them.
struct SupervisorInternals {
  double time_scale = 1.0;                  // multiplies every delay
  std::optional<process::Command> program;  // in place of sidecar_command()
  Discovery discovery;
};

class NodeSupervisor {
 public:
  NodeSupervisor() = default;
  explicit NodeSupervisor(node::NodeState initial) : state(std::move(initial)) {}
  NodeSupervisor(const NodeSupervisor&) = delete;
  NodeSupervisor& operator=(const NodeSupervisor&) = delete;

  node::NodeStateCell state;                      // "state lock"
  node::NamedMutex child_lock{"child lock"};
  std::unique_ptr<process::Child> child;          // guarded by the child lock
  node::NamedMutex args_lock{"args lock"};
  std::vector<std::string> args;                  // guarded by the args lock
  std::atomic<std::uint32_t> restart_attempts{0};
  std::atomic<bool> stop_requested{false};
  // Raised by every stop under the child lock: a start that began before a stop gives way to it.
  std::atomic<std::uint64_t> stops{0};
  // Raised by every spawn (guarded by the child lock): a delayed restart acts only for the run
  // whose exit scheduled it.
  std::uint64_t generation = 0;
  SupervisorInternals internals;
};

// The node program's `start` command line for these settings, or the missing back-end's message.
runtime::Task<Result<std::vector<std::string>>> node_start_args(const config::AppConfig& cfg,
                                                                const Discovery& discovery);

// The one supervisor is built by start-up and handed to every caller.
runtime::Task<Result<void>> start_node(std::shared_ptr<NodeSupervisor> s, AppHandle& app);
runtime::Task<void> stop_node(std::shared_ptr<NodeSupervisor> s, AppHandle& app);

// The caller holds the child lock.
bool has_running_child(const NodeSupervisor& s);
// The caller holds the child lock and the slot is empty.
Result<void> spawn_node(const std::shared_ptr<NodeSupervisor>& s, AppHandle& app,
                        const std::vector<std::string>& args);
runtime::Task<void> force_kill_task(std::shared_ptr<NodeSupervisor> s, pid_t pid);
// SIGKILL to the registered node program and its process group, if one runs (the tray's quit).
void kill_node(NodeSupervisor& s);

runtime::Task<void> run_node_events(std::shared_ptr<process::EventQueue> events,
                                    std::shared_ptr<NodeSupervisor> s, AppHandle& app);
// `generation`: the supervisor's generation when the exit that called for it was handled.
runtime::Task<void> restart_node_task(std::shared_ptr<NodeSupervisor> s, AppHandle& app,
                                      std::uint32_t delay_seconds, std::uint64_t generation);

bool is_fatal_error_code(std::string_view code);

}  // namespace tavo::supervisor
