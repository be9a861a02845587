// The tray's start, stop and quit tasks against the real supervisor and the fake node program.
#include <signal.h>

#include <gtest/gtest.h>

#include "supervisor/harness.h"
#include "support/process_probe.h"
#include "desktop/tasks/tray_tasks.h"

namespace tavo::supervisor::test {
namespace {

using Calls = std::vector<std::string>;

struct TrayHarness : Harness {
  TrayHarness() : Harness(10.0), tray_app(tavo::test::immortal<CountingApp>()) {}  // lives on, like the harness's own
  // What the menu hands a tray task: the application handle and the one supervisor.
  commands::CommandContext ctx() { return {tray_app, sup}; }
  // Runs a tray task to its end; returns what it printed on standard error.
  std::string run(runtime::Task<void> task) {
    testing::internal::CaptureStderr();
    tavo::test::run_task(std::move(task));
    return testing::internal::GetCapturedStderr();
  }
  pid_t node_pid() const {
    std::lock_guard lock(sup->child_lock);
    return sup->child ? sup->child->pid() : 0;
  }
  // The window requests, then the exit requests, that the tray tasks made.
  std::vector<std::string> calls() const {
    auto calls = tray_app.window_calls();
    for (int code : tray_app.exit_codes()) calls.push_back("exit " + std::to_string(code));
    return calls;
  }
  CountingApp& tray_app;
};

TEST(TrayTasks, StartStopAndQuitDriveTheNode) {
  TrayHarness h;
  h.script("run " + h.counter + "\nout up\nhang");
  EXPECT_EQ(h.run(desktop::tray_start_task(h.ctx())), "");
  ASSERT_TRUE(h.wait_log("up"));
  EXPECT_TRUE(h.child_registered());
  EXPECT_EQ(h.calls(), Calls{});

  // A second start fails: the message goes to standard error and the window comes up.
  EXPECT_EQ(h.run(desktop::tray_start_task(h.ctx())), "[tray] start failed: node is already running\n");
  EXPECT_EQ(h.calls(), (Calls{"show", "focus"}));
  EXPECT_EQ(h.runs(), 1);

  EXPECT_EQ(h.run(desktop::tray_stop_task(h.ctx())), "");
  EXPECT_TRUE(h.wait_phase(NodePhase::stopped));
  EXPECT_TRUE(Harness::wait_until([&] { return !h.child_registered(); }));
}

TEST(TrayTasks, QuitStopsWaitsAndKillsWhatIsLeftThenExits) {
  // A node that ignores SIGTERM, with a grandchild that does too: both are gone at the exit.
  TrayHarness h;
  const std::string gc_file = h.home / "gc";
  h.script("ignore-term\ngrandchild " + gc_file + "\nout up\nhang");
  EXPECT_EQ(h.run(desktop::tray_start_task(h.ctx())), "");
  ASSERT_TRUE(h.wait_log("up"));
  const pid_t node = h.node_pid();
  const pid_t gc = tavo::test::await_pid(gc_file);
  ASSERT_GT(gc, 0);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h.run(desktop::tray_quit_task(h.ctx())), "");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, desktop::QUIT_DELAY);
  EXPECT_EQ(h.calls(), Calls{"exit 0"});
  EXPECT_TRUE(tavo::test::await_gone(node));
  EXPECT_TRUE(tavo::test::await_gone(gc));
  EXPECT_TRUE(h.wait_phase(NodePhase::stopped));
  if (!tavo::test::process_gone(gc)) ::kill(gc, SIGKILL);
}

TEST(TrayTasks, QuitWithoutANodeStopsAndExits) {
  TrayHarness h;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h.run(desktop::tray_quit_task(h.ctx())), "");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, desktop::QUIT_DELAY);
  EXPECT_EQ(h.calls(), Calls{"exit 0"});
  EXPECT_EQ(h.state().phase, NodePhase::stopped);
  EXPECT_FALSE(h.child_registered());
}

}  // namespace
}  // namespace tavo::supervisor::test
