// The keeper of kept programs, seen from the facility: what it ends, what it passes on, what it
// reaps, and how a stop reaches the program through it.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/os_error.h"
#include "process/tool_run.h"
#include "one_call_filter.h"
#include "spawned.h"
#include "support/process_probe.h"
#include "support/run_task.h"
#include "support/scratch_dir.h"

namespace tavo::process {
namespace {

using namespace test_support;

TEST(Keeper, AGroupSignalReachesWhatTheChildStarted) {
  test::ScratchDir dir;
  auto s = spawn(grouped_fake("grandchild " + (dir / "gc") + "\nhang"));
  ASSERT_TRUE(s.ok());
  const pid_t gc = test::await_pid(dir / "gc");
  ASSERT_GT(gc, 0);
  const pid_t keeper = s->child->pid();
  EXPECT_EQ(::getpgid(gc), keeper);  // the group bears the keeper's id
  // The keeper stands outside it, and outside ours: neither group's signals end it early.
  EXPECT_NE(::getpgid(keeper), keeper);
  EXPECT_NE(::getpgid(keeper), ::getpgrp());
  EXPECT_TRUE(s->child->pidfd()->send_group(SIGTERM));
  auto got = test::run_task(collect(s->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->signal, SIGTERM);
  EXPECT_TRUE(test::await_gone(gc));
  if (!test::process_gone(gc)) ::kill(gc, SIGKILL);
  EXPECT_FALSE(s->child->pidfd()->send_group(SIGKILL));  // reaped: the group's id may be reused
}

TEST(Keeper, WhatAGroupLeaderLeavesBehindDiesWithIt) {
  test::ScratchDir dir;
  // The grandchild ignores SIGTERM and holds the streams; its parent exits on its own.
  auto s = spawn(grouped_fake("ignore-term\ngrandchild " + (dir / "gc") + "\nexit 3"));
  ASSERT_TRUE(s.ok());
  auto got = test::run_task(collect(s->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->code, 3);
  const pid_t gc = test::await_pid(dir / "gc");
  ASSERT_GT(gc, 0);
  EXPECT_TRUE(test::await_gone(gc));
  if (!test::process_gone(gc)) ::kill(gc, SIGKILL);

  // Without a group of its own the child shares ours, and what it leaves is not ours to kill.
  auto plain = spawn(fake("grandchild " + (dir / "gc2") + "\nexit 0"));
  ASSERT_TRUE(plain.ok());
  test::run_task(collect(plain->events));
  const pid_t gc2 = test::await_pid(dir / "gc2");
  ASSERT_GT(gc2, 0);
  EXPECT_EQ(::getpgid(gc2), ::getpgrp());
  EXPECT_FALSE(test::process_gone(gc2));
  ::kill(gc2, SIGKILL);
}

// The parent's id as /proc/<pid>/stat shows it; 0 when the process is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const auto close = text.rfind(')');
  return close == std::string::npos ? 0 : static_cast<pid_t>(std::atol(text.c_str() + close + 4));
}

// A grandchild in a session of its own and a double-forked one in a group of its own, both deaf
// to SIGTERM, end with the program however it ends.
TEST(Keeper, WhatTheProgramStartedEndsWithItInItsGroupOrOutOfIt) {
  struct Case {
    std::string what;
    std::string first_steps, last_steps;  // around the two starts
    int signal_to_group;  // 0: none
    std::optional<int> code, signal;
  };
  const Case cases[] = {
      {"the program exits on its own", "", "exit 3", 0, 3, {}},
      {"a stop's SIGTERM ends the program", "term-exit 0\n", "hang", SIGTERM, 0, {}},
      {"the group's SIGKILL ends the program", "", "hang", SIGKILL, {}, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    auto s = spawn(grouped_fake(c.first_steps + "escape " + (dir / "esc") + "\ndouble-fork " + (dir / "dbl") + "\n" +
                                c.last_steps));
    ASSERT_TRUE(s.ok());
    const pid_t esc = test::await_pid(dir / "esc");
    const pid_t dbl = test::await_pid(dir / "dbl");
    ASSERT_GT(esc, 0);
    ASSERT_GT(dbl, 0);
    if (c.signal_to_group != 0) {
      EXPECT_EQ(::getsid(esc), esc);  // out of the group's reach
      EXPECT_NE(::getpgid(dbl), s->child->pid());
      EXPECT_TRUE(s->child->send_signal(c.signal_to_group));
    }
    auto got = test::run_task(collect(s->events));
    ASSERT_TRUE(got.termination);
    EXPECT_EQ(got.termination->code, c.code);
    EXPECT_EQ(got.termination->signal, c.signal);
    EXPECT_TRUE(test::await_gone(esc));
    EXPECT_TRUE(test::await_gone(dbl));
    for (pid_t p : {esc, dbl})
      if (!test::process_gone(p)) ::kill(p, SIGKILL);
  }
}

TEST(Keeper, AnOrphanOfTheProgramComesToTheKeeperWhichReapsItWhileTheProgramRuns) {
  test::ScratchDir dir;
  auto s = spawn(grouped_fake("double-fork " + (dir / "dbl") + "\nhang"));
  ASSERT_TRUE(s.ok());
  const pid_t keeper = s->child->pid();
  const pid_t dbl = test::await_pid(dir / "dbl");
  ASSERT_GT(dbl, 0);
  EXPECT_EQ(parent_of(dbl), keeper);
  ::kill(dbl, SIGKILL);
  // Reaped, not left a zombie: its entry goes.
  const std::string entry = "/proc/" + std::to_string(dbl);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::access(entry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_NE(::access(entry.c_str(), F_OK), 0) << "the orphan was not reaped";
  EXPECT_FALSE(test::process_gone(keeper));  // while the program still runs
  EXPECT_TRUE(s->child->send_signal(SIGKILL));
  auto got = test::run_task(collect(s->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->signal, SIGKILL);
}

// Started as a process of its own (our executable, by the variable below): runs a program in a
// kept group, which starts a grandchild in the group, one in a session of its own and a
// double-forked one, and a tool run of a program that never ends; writes the keeper's id and
// waits to be killed.
constexpr const char* kKeptGroupHelper = "TAVO_KEPT_GROUP_HELPER";

[[maybe_unused]] const bool kept_group_helper = [] {
  const char* dir = std::getenv(kKeptGroupHelper);
  if (dir == nullptr) return false;
  const std::string d = dir;
  Command cmd = fake("ignore-term\npid " + d + "/node\ngrandchild " + d + "/gc\nescape " + d + "/esc\ndouble-fork " + d +
                     "/dbl\nhang");
  cmd.own_group = true;
  auto s = spawn(cmd);
  if (!s.ok()) std::_Exit(3);
  // The tool's program reads its steps from our environment, which the kept program did not see.
  ::setenv("FAKE_NODE_STEPS", ("pid " + d + "/tool\nhang").c_str(), 1);
  std::thread([] { run_tool(std::string(TAVO_TEST_BIN_DIR) + "/fake_node", {}); }).detach();
  std::ofstream(d + "/keeper.tmp") << s->child->pid() << "\n";
  std::rename((d + "/keeper.tmp").c_str(), (d + "/keeper").c_str());
  for (;;) ::pause();
}();

TEST(Keeper, AKeptGroupAndAToolRunDieWhenOurProcessIsKilled) {
  test::ScratchDir dir;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  auto helper = spawn(Command{self, {}, {std::string(kKeptGroupHelper) + "=" + dir.path()}});
  ASSERT_TRUE(helper.ok());
  const pid_t keeper = test::await_pid(dir / "keeper");
  const pid_t node = test::await_pid(dir / "node");
  const pid_t gc = test::await_pid(dir / "gc");
  const pid_t esc = test::await_pid(dir / "esc");
  const pid_t dbl = test::await_pid(dir / "dbl");
  const pid_t tool = test::await_pid(dir / "tool");
  ASSERT_GT(tool, 0);
  ASSERT_GT(keeper, 0);
  ASSERT_GT(node, 0);
  ASSERT_GT(gc, 0);
  ASSERT_GT(esc, 0);
  ASSERT_GT(dbl, 0);
  EXPECT_FALSE(test::process_gone(gc));
  helper->child->send_signal(SIGKILL);
  auto got = test::run_task(collect(helper->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->signal, SIGKILL);
  // All ignore SIGTERM; the last two are out of the group's reach.
  EXPECT_TRUE(test::await_gone(node));
  EXPECT_TRUE(test::await_gone(gc));
  EXPECT_TRUE(test::await_gone(esc));
  EXPECT_TRUE(test::await_gone(dbl));
  EXPECT_TRUE(test::await_gone(keeper));
  EXPECT_TRUE(test::await_gone(tool));
  for (pid_t p : {node, gc, esc, dbl, keeper, tool})
    if (!test::process_gone(p)) ::kill(p, SIGKILL);
}

TEST(Keeper, IsTheKeeperProgramBesideOurExecutable) {
  auto s = spawn(grouped_fake("hang"));
  ASSERT_TRUE(s.ok());
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(s->child->pid()) + "/exe");
  EXPECT_EQ(exe, std::string(TAVO_TEST_BIN_DIR) + "/tavo-keeper");
  s->child->send_signal(SIGKILL);
  test::run_task(collect(s->events));
}

// The program leaves the group it was started in, or stays; it ends on SIGTERM or ignores it. A
// stop reaches it in every case, and the force kill after it where it ignores the stop.
TEST(Keeper, AStopAndAForceKillReachTheProgramWhereverItStands) {
  struct Where {
    const char* what;
    const char* step;
  };
  const Where wheres[] = {{"in the group", ""}, {"in a group of its own", "new-group\n"},
                          {"in a session of its own", "new-session\n"}};
  for (const Where& w : wheres)
    for (const bool ends : {true, false}) {
      SCOPED_TRACE(std::string(w.what) + (ends ? ", ends on SIGTERM" : ", ignores SIGTERM"));
      test::ScratchDir dir;
      const std::string note = dir / "term";
      auto s = spawn(grouped_fake(std::string(w.step) + "term-note " + note + "\n" + (ends ? "term-exit 0\n" : "") +
                                  "pid " + (dir / "pid") + "\nhang"));
      ASSERT_TRUE(s.ok());
      const pid_t program = test::await_pid(dir / "pid");
      ASSERT_GT(program, 0);
      if (*w.step != '\0') EXPECT_EQ(::getpgid(program), program);
      else EXPECT_EQ(::getpgid(program), s->child->pid());
      EXPECT_TRUE(s->child->send_signal(SIGTERM));
      const auto noted = test::await_file(note);
      EXPECT_EQ(noted, "term\n");
      if (!ends || !noted) {
        EXPECT_FALSE(test::process_gone(program));
        EXPECT_TRUE(s->child->send_signal(SIGKILL));
      }
      auto got = test::run_task(collect(s->events));
      ASSERT_TRUE(got.termination);
      if (ends) EXPECT_EQ(got.termination->code, 0);
      else EXPECT_EQ(got.termination->signal, SIGKILL);
      EXPECT_TRUE(test::await_gone(program));
      if (!test::process_gone(program)) ::kill(program, SIGKILL);
      EXPECT_FALSE(s->child->send_signal(SIGTERM));  // the keeper is gone: nothing more is sent
    }
}

// An orphan that ends the moment the program ends is reaped with it, often in the same wake-up:
// the termination is still the program's own.
TEST(Keeper, TheTerminationIsTheProgramsEvenWhenAnOrphanEndsWithIt) {
  struct Ending {
    const char* step;
    std::optional<int> code, signal;
  };
  const Ending endings[] = {{"exit 0", 0, {}},        {"exit 3", 3, {}},           {"exit 255", 255, {}},
                            {"kill 9", {}, SIGKILL}, {"kill 15", {}, SIGTERM},    {"kill 10", {}, SIGUSR1},
                            {"kill 2", {}, SIGINT}};
  for (int round = 0; round < 3; ++round)
    for (const Ending& e : endings) {
      SCOPED_TRACE(e.step);
      auto got = test::run_task(collect(spawn(grouped_fake(std::string("follower 99\n") + e.step))->events));
      ASSERT_TRUE(got.termination);
      EXPECT_EQ(got.termination->code, e.code);
      EXPECT_EQ(got.termination->signal, e.signal);
    }
}

// A descendant's parent is read from /proc/<pid>/stat, behind a name that may hold ')', spaces and
// digits: each one ends with the program.
TEST(Keeper, DescendantsEndWhateverTheirNames) {
  const std::string names[] = {"a)b", "x)\\x20S\\x201\\x20", "fifteen-chars-1", ")", "1) 2 3 (4", "(x)"};
  test::ScratchDir dir;
  std::string steps;
  for (std::size_t i = 0; i < std::size(names); ++i) steps += "escape " + (dir / std::to_string(i)) + " " + names[i] + "\n";
  auto s = spawn(grouped_fake(steps + "exit 0"));
  ASSERT_TRUE(s.ok());
  std::vector<pid_t> named;
  for (std::size_t i = 0; i < std::size(names); ++i) named.push_back(test::await_pid(dir / std::to_string(i)));
  auto got = test::run_task(collect(s->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->code, 0);
  for (std::size_t i = 0; i < named.size(); ++i) {
    ASSERT_GT(named[i], 0) << names[i];
    EXPECT_TRUE(test::await_gone(named[i], std::chrono::seconds(20))) << names[i];
    if (!test::process_gone(named[i])) ::kill(named[i], SIGKILL);
  }
}

// A spawn that fails once the keeper and the program run (here: no descriptor for the program's
// pidfd) ends the program and all it started, not the keeper alone.
TEST(Keeper, ASpawnThatFailsAfterTheProgramStartedLeavesNothing) {
#ifdef TAVO_TEST_HAS_CALL_FILTER
  test::ScratchDir dir;
  const Command cmd = grouped_fake("pid " + (dir / "pid") + "\nescape " + (dir / "esc") + "\nhang");
  std::promise<int> listening;
  std::optional<Result<Spawned>> s;
  // The spawning thread's pidfd_open waits for this test's answer, which comes once the program
  // has started a process in a session of its own.
  std::thread spawner([&] {
    const int listener = static_cast<int>(
        filter_one_call(__NR_pidfd_open, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER));
    listening.set_value(listener);
    if (listener >= 0) s.emplace(spawn(cmd));
  });
  const int listener = listening.get_future().get();
  if (listener < 0) {
    spawner.join();
    GTEST_SKIP() << "no seccomp listener here";
  }
  seccomp_notif req{};
  const bool asked = ::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) == 0;
  const pid_t program = test::await_pid(dir / "pid");
  const pid_t escaped = test::await_pid(dir / "esc");
  seccomp_notif_resp resp{};
  resp.id = req.id;
  resp.error = -EMFILE;
  const bool answered = asked && ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp) == 0;
  spawner.join();
  ::close(listener);
  EXPECT_TRUE(answered);
  ASSERT_TRUE(s.has_value());
  ASSERT_FALSE(s->ok());
  EXPECT_EQ(s->error(), base::os_error_text(EMFILE));
  ASSERT_GT(program, 0);
  ASSERT_GT(escaped, 0);
  EXPECT_TRUE(test::await_gone(program, std::chrono::seconds(20)));
  EXPECT_TRUE(test::await_gone(escaped, std::chrono::seconds(20)));
  for (pid_t p : {program, escaped})
    if (!test::process_gone(p)) ::kill(p, SIGKILL);
#else
  GTEST_SKIP() << "no seccomp filter written for this architecture";
#endif
}

}  // namespace
}  // namespace tavo::process
