#pragma once
// A supervisor wired to the fake node program, a scratch HOME and an application handle that
// keeps only what the tests read. Delays run at `time_scale` of their real length.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "node/node_state.h"
#include "node/supervisor/supervisor.h"
#include "support/fake_app_handle.h"
#include "support/immortal.h"
#include "support/run_task.h"
#include "support/scratch_dir.h"

namespace tavo::supervisor::test {

using namespace std::chrono_literals;
using node::NodePhase;
using node::NodeState;

// The shared fake, with what the supervisor tests read: a hook sees each emit as it happens, an
// emit is counted only once its hook has returned, and the newest node states are kept.
class CountingApp : public tavo::test::FakeAppHandle {
 public:
  CountingApp() { keep_last(64); }
  Result<void> emit(std::string_view event, std::string payload) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(m_);
      hook = on_emit_;
    }
    if (hook) hook(payload);
    return FakeAppHandle::emit(event, std::move(payload));
  }
  std::size_t count() const { return emitted(); }
  std::vector<std::string> last() const { return payloads("node_state"); }
  void on_emit(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(m_);
    on_emit_ = std::move(hook);
  }

 private:
  mutable std::mutex m_;
  std::function<void(const std::string&)> on_emit_;
};

struct Harness {
  explicit Harness(double time_scale = 0.02) : home_env("HOME", home.path()), app(tavo::test::immortal<CountingApp>()) {
    // Tasks may outlive the test body (a dropped restart wakes later), so the handle lives on.
    sup = std::make_shared<NodeSupervisor>();
    sup->internals.time_scale = time_scale;
    sup->internals.discovery.find_llama_server = [] { return std::optional<std::string>("/opt/llama-server"); };
    config::AppConfig cfg = config::default_config();
    cfg.backend = config::Backend::byo("http://127.0.0.1:9/v1/chat/completions", std::nullopt);
    EXPECT_TRUE(config::save_config(cfg).ok());
  }
  ~Harness() {
    // Leave no node program behind: stop, and wait for the termination to be handled.
    tavo::test::run_task(stop_node(sup, app));
    wait_until([&] { return !child_registered(); }, 20s);
  }

  // The fake node program's steps for every run (set before the first start).
  void script(std::string steps) {
    sup->internals.program = process::Command{std::string(TAVO_TEST_BIN_DIR) + "/fake_node", {},
                                              {"FAKE_NODE_STEPS=" + std::move(steps)}};
  }
  Result<void> start() { return tavo::test::run_task(start_node(sup, app)); }
  void stop() { tavo::test::run_task(stop_node(sup, app)); }
  NodeState state() const { return node::snapshot_node_state(sup->state); }
  bool child_registered() const {
    std::lock_guard lock(sup->child_lock);
    return has_running_child(*sup);
  }
  std::vector<std::string> args() const {
    std::lock_guard lock(sup->args_lock);
    return sup->args;
  }

  // Each wait ends as soon as its condition holds; the limit only ends a hang, and it leaves a
  // sanitizer build on a crowded machine its time.
  static bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool wait_phase(NodePhase p, std::chrono::milliseconds limit = 60s) {
    return wait_until([&] { return state().phase == p; }, limit);
  }
  bool wait_log(const std::string& line, std::chrono::milliseconds limit = 60s) {
    return wait_until([&] {
      for (auto& l : state().logTail) if (l == line) return true;
      return false;
    }, limit);
  }
  std::vector<std::string> app_lines() const {
    std::vector<std::string> out;
    for (auto& l : state().logTail) if (l.rfind("[app] ", 0) == 0) out.push_back(l);
    return out;
  }
  long runs() const {
    auto t = tavo::test::read_file(counter);
    return t && !t->empty() ? std::stol(*t) : 0;
  }

  tavo::test::ScratchDir home;
  tavo::test::ScopedEnv home_env;
  CountingApp& app;
  std::shared_ptr<NodeSupervisor> sup;
  std::string counter = home / "runs";
};

}  // namespace tavo::supervisor::test
