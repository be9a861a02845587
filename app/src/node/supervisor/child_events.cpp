// The child-event task of each node-program process and the automatic restarts.
#include <cstdio>
#include <mutex>

#include "base/clock.h"
#include "base/text.h"
#include "jobs/job_log.h"
#include "node/output_line.h"
#include "node/supervisor/supervisor.h"

namespace tavo::supervisor {

namespace {

// Joins line and newline so the message leaves in one fwrite, then flushes.
void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void persist_node_id(const std::string& id) {
  auto cfg = config::load_config();
  if (!cfg) {
    print_line("[app] cannot load config to persist node id: " + cfg.error());
    return;
  }
  // Saves only when the stored id differs; load or save failures are printed and otherwise
  // ignored.
  if (cfg->known_node_id == id) return;
  cfg->known_node_id = id;
  if (auto saved = config::save_config(*cfg); !saved) print_line("[app] cannot persist node id: " + saved.error());
}

void handle_line(NodeSupervisor& s, AppHandle& app, const std::string& bytes) {
  // Decoding happens before the state lock is taken, which keeps the hold short.
  const std::string text = base::decode_utf8_lossy(bytes);
  std::optional<std::string> came_online_as;
  std::vector<jobs::JobRecord> finished;
  s.state.with([&](node::NodeState& st) {
    const auto before = st.phase;
    node::apply_output_line(st, text, base::unix_time_ms());
    // A move into online from any other phase resets the restart count and captures the node id;
    // an unset id leaves nothing to persist.
    if (before != node::NodePhase::online && st.phase == node::NodePhase::online) {
      s.restart_attempts = 0;
      came_online_as = st.nodeId;
    }
    finished = std::move(st.unsavedJobs);
    // clear() after the move leaves the vector empty whatever state the move left it in, so no
    // record is written twice.
    st.unsavedJobs.clear();
  });
  // The config and job-log writes and the emit all run after the lock is released.
  if (came_online_as) persist_node_id(*came_online_as);
  if (!finished.empty()) jobs::append_job_records(finished);
  node::emit_node_state(s.state, app);
}

void handle_termination(const std::shared_ptr<NodeSupervisor>& s, AppHandle& app, std::optional<int> code) {
  bool restart = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard child_lock(s->child_lock);
    s->child.reset();  // closes the child's standard input
    generation = s->generation;
    const bool stop = s->stop_requested;
    s->state.with([&](node::NodeState& st) {
      st.download.reset();
      st.onlineSinceMs.reset();
      // A requested stop ends as stopped with no restart; any other exit is an error.
      if (stop) {
        st.phase = node::NodePhase::stopped;
        return;
      }
      st.phase = node::NodePhase::error;
      // An exit with no recorded error is reported as "exited" and restarts. An earlier error
      // restarts unless is_fatal_error_code calls its code fatal.
      if (!st.lastError) {
        st.lastError = node::NodeError{
            "exited", "node process exited unexpectedly (code " + (code ? std::to_string(*code) : std::string("?")) + ")"};
        restart = true;
      } else {
        restart = !is_fatal_error_code(st.lastError->code);
      }
    });
  }
  node::emit_node_state(s->state, app);
  if (!restart) return;
  // Attempt n waits n steps, so attempt 3 waits three times RESTART_BACKOFF_STEP; past
  // MAX_RESTARTS nothing is scheduled.
  const std::uint32_t n = ++s->restart_attempts;
  if (n > MAX_RESTARTS) return;
  const auto delay = static_cast<std::uint32_t>(n * RESTART_BACKOFF_STEP.count());
  const std::string notice = "[app] unexpected exit \xE2\x80\x94 restarting in " + std::to_string(delay) +
                             "s (attempt " + std::to_string(n) + "/" + std::to_string(MAX_RESTARTS) + ")";
  // The notice enters the log tail like a node line; its "[app]" prefix matches no rule, so only
  // the tail changes.
  s->state.with([&](node::NodeState& st) { node::apply_output_line(st, notice, base::unix_time_ms()); });
  node::emit_node_state(s->state, app);
  // The generation read under the lock lets the task see whether another start happened meanwhile.
  runtime::spawn(restart_node_task(s, app, delay, generation));
}

}  // namespace

runtime::Task<void> run_node_events(std::shared_ptr<process::EventQueue> events,
                                    std::shared_ptr<NodeSupervisor> s, AppHandle& app) {
  for (;;) {
    auto ev = co_await events->next();
    if (!ev) co_return;  // the stream ended without a termination
    switch (ev->kind) {
      case process::ChildEvent::Kind::Stdout:
      case process::ChildEvent::Kind::Stderr:
        handle_line(*s, app, ev->data);
        break;
      // Error events change nothing; the loop waits for the next event.
      case process::ChildEvent::Kind::Error:
        break;
      case process::ChildEvent::Kind::Terminated:
        handle_termination(s, app, ev->code);
        co_return;
    }
  }
}

runtime::Task<void> restart_node_task(std::shared_ptr<NodeSupervisor> s, AppHandle& app,
                                      std::uint32_t delay_seconds, std::uint64_t generation) {
  // The seconds are scaled by internals.time_scale and converted to the steady clock's units.
  const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::seconds(delay_seconds) * s->internals.time_scale);
  co_await runtime::sleep_for(delay);
  std::lock_guard child_lock(s->child_lock);
  // A stop or a new start came first; a start since then also owns the restarts of its own run.
  if (s->stop_requested || has_running_child(*s) || s->generation != generation) co_return;
  std::vector<std::string> args;
  {
    std::lock_guard args_lock(s->args_lock);
    args = s->args;
  }
  // Resets to a fresh start before spawning, so the old error, progress and online time disappear.
  s->state.with([](node::NodeState& st) {
    st.phase = node::NodePhase::starting;
    st.download.reset();
    st.lastError.reset();
    st.onlineSinceMs.reset();
  });
  node::emit_node_state(s->state, app);
  // A failed spawn is logged into the tail and left in error; this task schedules no further
  // attempt.
  if (auto spawned = spawn_node(s, app, args); !spawned) {
    const std::string notice = "[app] restart failed: " + spawned.error();
    s->state.with([&](node::NodeState& st) {
      node::apply_output_line(st, notice, base::unix_time_ms());
      st.phase = node::NodePhase::error;
    });
    node::emit_node_state(s->state, app);
  }
}

}  // namespace tavo::supervisor
