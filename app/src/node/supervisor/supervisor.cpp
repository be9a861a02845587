/*
 * Starts, stops and kills the node program as one child process per supervisor, with a command
 * line built from the saved settings. start_node loads and validates the config and awaits
 * node_start_args to pick a back-end. Then, under the child lock, it checks that no stop came in
 * the meantime and that no child runs, stores the arguments, resets the state and calls
 * spawn_node, which hands the child's event queue to run_node_events. stop_node sends SIGTERM to
 * the child's group and schedules force_kill_task. The stops and generation counters let late
 * starts and late kills see that they are stale.
 */
#include "node/supervisor/supervisor.h"

#include <signal.h>

#include <cstdio>
#include <mutex>

#include "node/output_line.h"

namespace tavo::supervisor {

namespace {

std::chrono::steady_clock::duration scaled(const NodeSupervisor& s, std::chrono::steady_clock::duration d) {
  // Every delay is multiplied by internals.time_scale: FORCE_KILL_DELAY of 4 s with a scale of 0.5
  // gives 2 s, cast back to the steady clock's own tick unit.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d * s.internals.time_scale);
}

}  // namespace

bool is_fatal_error_code(std::string_view code) {
  // Exact, case-sensitive comparison against each entry of the fixed list.
  for (auto c : FATAL_ERROR_CODES)
    if (c == code) return true;
  return false;
}

runtime::Task<Result<std::vector<std::string>>> node_start_args(const config::AppConfig& cfg,
                                                                const Discovery& discovery) {
  std::vector<std::string> args = {"start", "--gateway", cfg.gateway, "--keypair", cfg.keypair_path,
                                   "--parallel", std::to_string(cfg.parallel)};
  if (cfg.model) {
    args.emplace_back("--model");
    args.push_back(*cfg.model);
  }
  using Kind = config::Backend::Kind;
  switch (cfg.backend.kind) {
    // Managed needs a local llama-server; without one the start fails with the install hint and
    // does not fall back to LM Studio.
    case Kind::Managed: {
      auto llama = discovery.find_llama_server();
      if (!llama) co_return Err{std::string(kManagedMissing)};
      args.emplace_back("--llama-server");
      args.push_back(std::move(*llama));
      break;
    }
    // Auto takes a found llama-server first and only otherwise waits on the LM Studio probe; an
    // unreachable server fails the start.
    case Kind::Auto: {
      if (auto llama = discovery.find_llama_server()) {
        args.emplace_back("--llama-server");
        args.push_back(std::move(*llama));
      } else {
        auto lm_studio = co_await discovery.probe_lm_studio();
        if (!lm_studio.reachable) co_return Err{std::string(kNoBackend)};
        args.emplace_back("--upstream");
        args.emplace_back(kLmStudioUpstream);
      }
      break;
    }
    // Byo passes the configured URL straight through, adding the local id only when one is set;
    // nothing is probed.
    case Kind::Byo:
      args.emplace_back("--upstream");
      args.push_back(cfg.backend.url);
      if (cfg.backend.local_id) {
        args.emplace_back("--local-id");
        args.push_back(*cfg.backend.local_id);
      }
      break;
  }
  co_return args;
}

bool has_running_child(const NodeSupervisor& s) { return s.child != nullptr; }

Result<void> spawn_node(const std::shared_ptr<NodeSupervisor>& s, AppHandle& app,
                        const std::vector<std::string>& args) {
  // Raised before the spawn, even one that then fails, so a delayed restart scheduled for the
  // earlier run sees a different generation.
  ++s->generation;
  // A configured program replaces the bundled sidecar command; the node arguments are appended to
  // whichever is used.
  auto cmd = s->internals.program ? Result<process::Command>(*s->internals.program) : sidecar_command();
  if (!cmd) return Err{"bundled tavo-node missing: " + cmd.error()};
  cmd->args.insert(cmd->args.end(), args.begin(), args.end());
  // What the node starts (a model server) is stopped with it, and all of it dies with us.
  cmd->own_group = true;
  auto spawned = process::spawn(*cmd);
  if (!spawned) return Err{"cannot start node: " + spawned.error()};
  s->child = std::move(spawned->child);
  // The event task gets its own reference to the supervisor, which keeps it alive while the
  // child's events are read.
  runtime::spawn(run_node_events(std::move(spawned->events), s, app));
  return {};
}

runtime::Task<Result<void>> start_node(std::shared_ptr<NodeSupervisor> s, AppHandle& app) {
  // Taken before any wait and compared under the child lock below, so a stop issued during the
  // back-end probe cancels this start.
  const std::uint64_t stops_before = s->stops;
  auto cfg = config::load_config();
  if (!cfg) co_return Err{cfg.take_error()};
  if (auto valid = config::validate_config(*cfg); !valid) co_return Err{valid.take_error()};
  // The one wait of a start, before any lock is taken.
  auto args = co_await node_start_args(*cfg, s->internals.discovery);
  if (!args) co_return Err{args.take_error()};

  std::lock_guard child_lock(s->child_lock);
  // A stop given while this start waited wins: the user asked for it last.
  if (s->stops != stops_before) co_return Result<void>{};
  if (has_running_child(*s)) co_return Err{"node is already running"};
  // A new run begins with no pending stop and a zero restart count.
  s->stop_requested = false;
  s->restart_attempts = 0;
  {
    std::lock_guard args_lock(s->args_lock);
    s->args = *args;
  }
  // Only wallet and jobs survive a start; every other field returns to its default, with the phase
  // set to starting.
  s->state.with([](node::NodeState& st) {
    node::NodeState fresh;
    fresh.phase = node::NodePhase::starting;
    fresh.wallet = std::move(st.wallet);
    fresh.jobs = std::move(st.jobs);
    st = std::move(fresh);
  });
  node::emit_node_state(s->state, app);
  // On a failed spawn the error phase is published before the error is returned; the arguments
  // stored above stay.
  if (auto spawned = spawn_node(s, app, *args); !spawned) {
    s->state.with([](node::NodeState& st) { st.phase = node::NodePhase::error; });
    node::emit_node_state(s->state, app);
    co_return Err{spawned.take_error()};
  }
  co_return Result<void>{};
}

runtime::Task<void> stop_node(std::shared_ptr<NodeSupervisor> s, AppHandle& app) {
  // A unique_lock, so that it can be released before the event is emitted and the signal sent.
  std::unique_lock child_lock(s->child_lock);
  if (has_running_child(*s)) {
    const pid_t pid = s->child->pid();
    const auto pidfd = s->child->pidfd();  // signals reach its group, never an id reused after the reap
    // Raised under the child lock in both branches, so a start still waiting in node_start_args
    // gives way.
    ++s->stops;
    s->stop_requested = true;
    s->state.with([](node::NodeState& st) { st.phase = node::NodePhase::stopping; });
    // The pid and the pidfd handle were read while the lock was held; the lock is not held during
    // the emit or the signal.
    child_lock.unlock();
    node::emit_node_state(s->state, app);
    pidfd->send_group(SIGTERM);
    // The grace period for SIGTERM; the kill task checks the pid again before it acts.
    runtime::spawn(force_kill_task(s, pid));
  } else {
    // With no child, the stop still counts against waiting starts and the phase goes straight to
    // stopped.
    ++s->stops;
    s->stop_requested = true;
    s->state.with([](node::NodeState& st) { st.phase = node::NodePhase::stopped; });
    node::emit_node_state(s->state, app);
  }
  co_return;
}

runtime::Task<void> force_kill_task(std::shared_ptr<NodeSupervisor> s, pid_t pid) {
  const auto delay = scaled(*s, FORCE_KILL_DELAY);
  co_await runtime::sleep_for(delay);
  std::lock_guard child_lock(s->child_lock);
  // Acts only if the registered child still has the pid that was stopped, so a child started after
  // that stop is left alone.
  if (has_running_child(*s) && s->child->pid() == pid) s->child->pidfd()->send_group(SIGKILL);
}

void kill_node(NodeSupervisor& s) {
  std::lock_guard child_lock(s.child_lock);
  // Immediate SIGKILL with no grace period; neither the phase nor the stop counters change.
  if (has_running_child(s)) s.child->pidfd()->send_group(SIGKILL);
}

}  // namespace tavo::supervisor
