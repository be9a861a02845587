// How long a node run and what it started live: a stop against a start that still waits, a
// restart against a newer run, and the node's process group against stop, kill and exit.
#include <signal.h>

#include <future>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "support/process_probe.h"

namespace tavo::supervisor::test {
namespace {

// LM Studio's probe, held open until the test lets it answer "reachable" (no time limit, so a
// busy machine cannot turn the wait into an unreachable server).
struct HeldProbe {
  runtime::Task<detect::LmStudioStatus> probe() {
    asked = true;
    while (!released) co_await runtime::sleep_for(std::chrono::milliseconds(1));
    co_return detect::LmStudioStatus{true, {"m"}};
  }
  std::atomic<bool> asked{false};
  std::atomic<bool> released{false};
};

TEST(StartNode, AStopDuringTheBackEndProbeWinsAndNothingSpawns) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped while probing" : "not stopped");
    Harness h;
    h.script("run " + h.counter + "\nhang");
    auto lm = std::make_shared<HeldProbe>();  // the probe task may outlive a failed assertion
    h.sup->internals.discovery.find_llama_server = [] { return std::optional<std::string>(); };
    h.sup->internals.discovery.probe_lm_studio = [lm] { return lm->probe(); };
    ASSERT_TRUE(config::save_config(config::default_config()).ok());  // Auto: no llama-server, so the probe

    auto started = tavo::test::spawn_future(start_node(h.sup, h.app));
    ASSERT_TRUE(Harness::wait_until([&] { return lm->asked.load(); }));
    if (stop) {
      h.stop();
      EXPECT_EQ(h.state().phase, NodePhase::stopped);
    }
    lm->released = true;
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
    const auto r = started.get();
    EXPECT_TRUE(r.ok()) << r.error();
    if (stop) {
      EXPECT_FALSE(h.child_registered());
      EXPECT_EQ(h.state().phase, NodePhase::stopped);
      EXPECT_EQ(nlohmann::json::parse(h.app.last().back())["phase"], "stopped");
      EXPECT_EQ(h.runs(), 0);
    } else {
      EXPECT_TRUE(h.child_registered());
      EXPECT_TRUE(Harness::wait_until([&] { return h.runs() == 1; }));
      EXPECT_EQ(h.args().back(), "http://127.0.0.1:1234/v1/chat/completions");
    }
  }
}

TEST(ChildEvents, ARestartPendingForAnEarlierRunDoesNothingForTheNext) {
  // Run 1 exits: restart A is due 1 s later. The user starts run 2, which dies before A is due:
  // its own restart B waits 3 s (attempt 3). A must not start run 3 early; B starts it.
  Harness h(0.2);
  h.script("run " + h.counter + "\n1:exit 1\n2:out up 2\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("[app] unexpected exit \u2014 restarting in 5s (attempt 1/3)"));
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("up 2"));
  h.sup->restart_attempts = 2;
  {
    std::lock_guard lock(h.sup->child_lock);
    ASSERT_TRUE(h.sup->child);
    h.sup->child->send_signal(SIGKILL);
  }
  ASSERT_TRUE(h.wait_log("[app] unexpected exit \u2014 restarting in 15s (attempt 3/3)"));
  const auto second_exit = std::chrono::steady_clock::now();
  ASSERT_TRUE(Harness::wait_until([&] { return h.runs() == 3; }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - second_exit, 3s) << "an earlier run's restart started the node";
  EXPECT_TRUE(h.child_registered());
}

// The node's process group under stop, the delayed SIGKILL, the tray's kill and the node's exit.
TEST(StopNode, WhatTheNodeStartedEndsWithIt) {
  struct Case {
    std::string name;
    std::string steps;    // GC: the pid file of the grandchild (or of the double-forked one)
    double time_scale;    // 0.1: the SIGKILL comes 400 ms after the stop; 10: not within the test
    bool kill_node;       // the tray's quit: kill_node right after the stop
    bool node_holds_out;  // the grandchild must go while the node still runs
  };
  const Case cases[] = {
      {"SIGTERM reaches the group", "grandchild GC\nignore-term\nout up\nhang", 10.0, false, true},
      {"the delayed SIGKILL reaches the group", "ignore-term\ngrandchild GC\nout up\nhang", 0.1, false, false},
      {"the node goes at SIGTERM, what it left is killed", "ignore-term\ngrandchild GC\nterm-exit 0\nout up\nhang", 10.0, false, false},
      {"kill_node takes the group", "ignore-term\ngrandchild GC\nout up\nhang", 10.0, true, false},
      // Out of the group's reach, deaf to SIGTERM: ended once the node has gone.
      {"a session of its own ends when the node goes at SIGTERM", "escape GC\nterm-exit 0\nout up\nhang", 10.0, false, false},
      {"a session of its own ends after the delayed SIGKILL", "ignore-term\nescape GC\nout up\nhang", 0.1, false, false},
      {"a double fork ends after the delayed SIGKILL", "ignore-term\ndouble-fork GC\nout up\nhang", 0.1, false, false},
      {"a double fork ends with kill_node", "ignore-term\ndouble-fork GC\nout up\nhang", 10.0, true, false},
      // The node itself out of the group it was started in: the stop still reaches it.
      {"SIGTERM reaches a node in a session of its own", "new-session\ngrandchild GC\nterm-exit 0\nout up\nhang", 10.0, false, false},
      {"SIGTERM reaches a node in a group of its own", "new-group\ngrandchild GC\nterm-exit 0\nout up\nhang", 10.0, false, false},
      {"the delayed SIGKILL reaches a node in a session of its own", "new-session\nignore-term\ngrandchild GC\nout up\nhang", 0.1, false, false},
      {"kill_node reaches a node in a group of its own", "new-group\nignore-term\ngrandchild GC\nout up\nhang", 10.0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.time_scale);
    const std::string gc_file = h.home / "gc";
    std::string steps = c.steps;
    steps.replace(steps.find("GC"), 2, gc_file);
    h.script(steps);
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.wait_log("up"));
    pid_t node_pid;
    {
      std::lock_guard lock(h.sup->child_lock);
      node_pid = h.sup->child->pid();
    }
    const pid_t gc = tavo::test::await_pid(gc_file);
    ASSERT_GT(gc, 0);
    h.stop();
    if (c.kill_node) kill_node(*h.sup);
    EXPECT_TRUE(tavo::test::await_gone(gc));
    if (c.node_holds_out) {
      EXPECT_FALSE(tavo::test::process_gone(node_pid));
      kill_node(*h.sup);
    }
    EXPECT_TRUE(tavo::test::await_gone(node_pid));
    EXPECT_TRUE(h.wait_phase(NodePhase::stopped));
    if (!tavo::test::process_gone(gc)) ::kill(gc, SIGKILL);
  }
}

TEST(StopNode, KillNodeWithoutANodeDoesNothing) {
  Harness h;
  kill_node(*h.sup);
  EXPECT_EQ(h.app.count(), 0u);
  EXPECT_EQ(h.state().phase, NodePhase::stopped);
}

}  // namespace
}  // namespace tavo::supervisor::test
