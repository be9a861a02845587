/*
 * Turns a NodeState into the compact JSON of the "node_state" event and sends it. write_node_state
 * appends every key in a fixed order after reserving an estimate of the final size. The snapshot
 * functions copy the state under the state lock, so the JSON is built and sent after the lock is
 * released. emit_node_state chains the two and reports a failure only on standard error.
 */
#include "node/node_state.h"

#include <array>
#include <cstdio>
#include <exception>

#include "json/writer.h"

namespace tavo::node {
namespace {

using namespace std::string_view_literals;

// Indexed by the NodePhase value, so the order must match the enum from stopped = 0 to stopping =
// 7; error has no entry.
constexpr std::array<std::string_view, 8> kPhaseNames = {
    "stopped", "starting", "downloading", "loading_model", "connecting", "online", "reconnecting", "stopping"};

// Bytes of the JSON when nothing needs escaping; reserved once so the appends never reallocate in
// the common case. Escapes only make the buffer grow as usual.
std::size_t estimated_size(const NodeState& s) {
  // 256 covers the fixed keys and short values; each log line adds its bytes plus 3 for two quotes
  // and a comma. Example: two 10-byte lines and nothing else give 256 + 13 + 13 = 282.
  std::size_t n = 256;
  for (const auto& line : s.logTail) n += line.size() + 3;
  for (const auto& j : s.jobs) {
    n += 160 + j.id.size();
    if (j.model) n += j.model->size();
    if (j.error) n += j.error->size();
  }
  if (s.nodeId) n += s.nodeId->size();
  if (s.model) n += s.model->size();
  if (s.wallet) n += s.wallet->size();
  if (s.download) n += s.download->file.size() + 24;
  if (s.lastError) n += s.lastError->code.size() + s.lastError->message.size() + 24;
  return n;
}

}  // namespace

std::string_view phase_name(NodePhase phase) {
  auto i = static_cast<std::size_t>(phase);
  // Values 8 and up, NodePhase::error among them, fall outside the table and read as "error".
  return i < kPhaseNames.size() ? kPhaseNames[i] : "error"sv;
}

void write_node_state(const NodeState& s, std::string& out) {
  out.reserve(out.size() + estimated_size(s));
  // The phase name goes between raw quotes without escaping; the table's names need none.
  out.append(R"({"phase":")"sv);
  out.append(phase_name(s.phase));
  out.append(R"(","nodeId":)"sv);
  json::write_optional_string(out, s.nodeId);
  out.append(R"(,"model":)"sv);
  json::write_optional_string(out, s.model);
  out.append(R"(,"wallet":)"sv);
  json::write_optional_string(out, s.wallet);
  out.append(R"(,"onlineSinceMs":)"sv);
  json::write_optional_u64(out, s.onlineSinceMs);
  out.append(R"(,"sessionRequests":)"sv);
  json::write_u64(out, s.sessionRequests);
  out.append(R"(,"download":)"sv);
  if (s.download) {
    out.append(R"({"file":)"sv);
    json::write_string(out, s.download->file);
    out.append(R"(,"pct":)"sv);
    json::write_u64(out, s.download->pct);
    out.push_back('}');
  } else {
    json::write_null(out);
  }
  out.append(R"(,"lastError":)"sv);
  if (s.lastError) {
    out.append(R"({"code":)"sv);
    json::write_string(out, s.lastError->code);
    out.append(R"(,"message":)"sv);
    json::write_string(out, s.lastError->message);
    out.push_back('}');
  } else {
    json::write_null(out);
  }
  out.append(R"(,"logTail":[)"sv);
  // A comma goes before every element but the first, so an empty tail writes [].
  bool first = true;
  for (const auto& line : s.logTail) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, line);
  }
  out.append(R"(],"jobs":[)"sv);
  first = true;
  for (const auto& job : s.jobs) {
    if (!first) out.push_back(',');
    first = false;
    jobs::write_job_record(job, out);
  }
  out.append("]}"sv);
}

NodeState snapshot_node_state(const NodeStateCell& cell) {
  return cell.with([](const NodeState& s) { return s; });
}

void snapshot_node_state(const NodeStateCell& cell, NodeState& into) {
  cell.with([&](const NodeState& s) { into = s; });
}

void emit_node_state(const NodeStateCell& cell, AppHandle& app) {
  // One snapshot per emitting thread, reused: an emit follows every output line.
  thread_local NodeState snapshot;
  std::string failure;
  try {
    // Assigning into this thread's previous snapshot reuses its buffers; the lock is already
    // released when the JSON is built and sent.
    snapshot_node_state(cell, snapshot);
    std::string json;
    json.reserve(128);
    write_node_state(snapshot, json);
    if (auto sent = app.emit("node_state", std::move(json)); !sent) failure = sent.take_error();
    else return;
  } catch (const std::exception& e) {  // the buffer could not grow
    failure = e.what();
  }
  // Built as one string so the message and its newline reach standard error in a single write.
  std::string line = "[app] emit failed: " + failure + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tavo::node
