#include "process/process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/lines.h"
#include "process/tool_run.h"
#include "support/process_probe.h"
#include "support/run_task.h"
#include "support/scratch_dir.h"

namespace tavo::process {
namespace {

using Kind = ChildEvent::Kind;

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter s;
  std::vector<std::string> out;
  for (const auto& c : chunks) s.feed(c, [&](std::string l) { out.push_back(std::move(l)); });
  if (s.has_rest()) out.push_back("<rest>" + s.take_rest());
  return out;
}

TEST(LineSplitter, EndsAtFirstLineFeedElseCarriageReturn) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a\n", "b\n"}},
      {{"a\r\n"}, {"a\r\n"}},
      {{"a\rb\n"}, {"a\rb\n"}},                       // a line feed at hand wins over an earlier CR
      {{"10%\r20%\r"}, {"10%\r", "20%\r"}},           // progress bars without line feeds
      {{"10%\r20"}, {"10%\r", "<rest>20"}},
      {{"ab", "c\nd"}, {"abc\n", "<rest>d"}},
      {{"a\r", "\n"}, {"a\r", "\n"}},                 // the bytes at hand decide
      {{"\n\n"}, {"\n", "\n"}},
      {{"x", "", "y"}, {"<rest>xy"}},
      {{"a\nb\rc\r"}, {"a\n", "b\r", "c\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << testing::PrintToString(c.chunks);
}

TEST(LineSplitter, ALineKeepsItsFirst64KiBAndDropsTheRestUpToItsEnd) {
  const std::string k64(kLineLimit, 'a');
  const std::string euro = "\xE2\x82\xAC";
  std::vector<std::string> pieces(150, std::string(7000, 'a'));  // 1 MB in reads of 7000 bytes
  pieces.push_back("b\nnext\n");
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{k64 + "\n"}, {k64 + "\n"}},
      {{k64 + "dropped\nnext\n"}, {k64 + "\n", "next\n"}},
      {pieces, {k64 + "\n", "next\n"}},
      {{k64 + "zz\r"}, {k64 + "\r"}},
      {{k64.substr(1) + euro + "\n"}, {k64.substr(1) + "\n"}},  // a character that does not fit is left out whole
      {{k64.substr(3), euro + "\n"}, {k64.substr(3) + euro + "\n"}},
      {{k64, "\xFF\xFF\n"}, {k64 + "\n"}},
      {{k64 + "no end"}, {"<rest>" + k64}},
  };
  for (const auto& c : cases) EXPECT_TRUE(split(c.chunks) == c.lines) << c.chunks.size() << " chunks, " << c.chunks[0].size();
}

Command fake(std::string steps) {
  Command cmd{std::string(TAVO_TEST_BIN_DIR) + "/fake_node", {}, {"FAKE_NODE_STEPS=" + std::move(steps)}};
  return cmd;
}

Command grouped_fake(std::string steps) {
  Command cmd = fake(std::move(steps));
  cmd.own_group = true;
  return cmd;
}

struct Collected {
  std::vector<std::pair<Kind, std::string>> lines;
  std::vector<std::string> errors;
  std::optional<ChildEvent> termination;
  bool after_termination = false;  // anything arrived after it
};

runtime::Task<Collected> collect(std::shared_ptr<EventQueue> q) {
  Collected c;
  while (auto ev = co_await q->next()) {
    if (c.termination) c.after_termination = true;
    if (ev->kind == Kind::Terminated) c.termination = std::move(*ev);
    else if (ev->kind == Kind::Error) c.errors.push_back(ev->data);
    else c.lines.emplace_back(ev->kind, std::move(ev->data));
  }
  co_return c;
}

Collected run(std::string steps, bool own_group = false) {
  Command cmd = fake(std::move(steps));
  cmd.own_group = own_group;
  auto s = spawn(cmd);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  if (!s.ok()) return {};
  return test::run_task(collect(s->events));
}

TEST(Spawn, DeliversBothStreamsThenTerminationWithCodeOrSignal) {
  struct Case {
    std::string steps;
    std::vector<std::pair<Kind, std::string>> lines;
    std::optional<int> code, signal;
  };
  const Case cases[] = {
      {"out one\nerr two\nexit 3", {{Kind::Stdout, "one\n"}, {Kind::Stderr, "two\n"}}, 3, {}},
      {"exit 0", {}, 0, {}},
      {"outraw last line without terminator\nexit 0", {{Kind::Stdout, "last line without terminator"}}, 0, {}},
      {"outraw 50%\\r100%\\r\\ndone\\n\nexit 1", {{Kind::Stdout, "50%\r100%\r\n"}, {Kind::Stdout, "done\n"}}, 1, {}},
      {"out bye\nkill 9", {{Kind::Stdout, "bye\n"}}, {}, 9},
      {"kill 15", {}, {}, 15},
      {"exit 255", {}, 255, {}},
  };
  // In a group of its own the program runs under a keeper, which must end exactly as it did.
  for (bool own_group : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(own_group ? "in a group of its own" : "in our group");
    auto got = run(c.steps, own_group);
    ASSERT_TRUE(got.termination) << c.steps;
    EXPECT_FALSE(got.after_termination);
    // The two streams are read apart, so only each stream's own order is fixed.
    for (Kind k : {Kind::Stdout, Kind::Stderr}) {
      std::vector<std::string> want, have;
      for (auto& [kk, l] : c.lines) if (kk == k) want.push_back(l);
      for (auto& [kk, l] : got.lines) if (kk == k) have.push_back(l);
      EXPECT_EQ(have, want) << c.steps;
    }
    EXPECT_EQ(got.termination->code, c.code) << c.steps;
    EXPECT_EQ(got.termination->signal, c.signal) << c.steps;
  }
}

TEST(Spawn, TerminationComesAfterEveryLineOfAFloodInOrder) {
  auto got = run("flood 20000\nerr tail\nexit 0");
  ASSERT_TRUE(got.termination);
  std::size_t out = 0, err = 0;
  for (auto& [k, l] : got.lines) (k == Kind::Stdout ? out : err)++;
  EXPECT_EQ(out, 20000u);
  EXPECT_EQ(err, 1u);
  EXPECT_EQ(got.lines.size(), 20001u);
  // Lines cross the queue in batches and still come one by one in the order written.
  std::size_t next = 0;
  for (auto& [k, l] : got.lines) {
    if (k == Kind::Stdout) {
      EXPECT_EQ(l, "[job] flood-" + std::to_string(next++) + " (stream)\n");
    }
  }
}

TEST(Spawn, AMissingOrNonExecutableProgramFailsWithTheOsText) {
  test::ScratchDir dir;
  const std::string plain = dir.write("plain", "#!/bin/sh\nexit 0\n", 0644);
  auto missing = spawn(Command{dir / "absent", {}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto denied = spawn(Command{plain, {}, {}});
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
}

TEST(Spawn, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  test::ScratchDir dir;
  Command cmd = fake("args " + (dir / "args") + "\nexit 0");
  cmd.arg("start").arg("with space").arg("$HOME;`x`").arg("");
  auto s = spawn(cmd);
  ASSERT_TRUE(s.ok());
  test::run_task(collect(s->events));
  EXPECT_EQ(test::read_file(dir / "args"), "start\nwith space\n$HOME;`x`\n\n");
}

bool reaped(pid_t pid) {
  // A zombie still answers kill(pid, 0); a reaped process (in a short test) does not.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(Spawn, EveryChildIsReapedAndItsPidfdGoesQuiet) {
  auto s = spawn(fake("exit 0"));
  ASSERT_TRUE(s.ok());
  const pid_t pid = s->child->pid();
  auto got = test::run_task(collect(s->events));
  ASSERT_TRUE(got.termination);
  EXPECT_TRUE(reaped(pid));
  EXPECT_FALSE(s->child->send_signal(SIGTERM));  // no process behind the pidfd any more
}

TEST(Spawn, SignalsReachTheRunningChildThroughItsPidfd) {
  auto s = spawn(fake("hang"));
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->child->send_signal(SIGTERM));
  auto got = test::run_task(collect(s->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->signal, SIGTERM);
}

TEST(Spawn, ReleasingTheHandleClosesStdinAndNoOtherChildHoldsIt) {
  // If the second child inherited the first one's stdin pipe, the first would never see its end.
  auto first = spawn(fake("wait-stdin\nout stdin closed\nexit 0"));
  ASSERT_TRUE(first.ok());
  auto second = spawn(fake("hang"));
  ASSERT_TRUE(second.ok());
  auto events = first->events;
  first->child.reset();
  auto got = test::run_task(collect(events));
  ASSERT_EQ(got.lines.size(), 1u);
  EXPECT_EQ(got.lines[0].second, "stdin closed\n");
  EXPECT_EQ(got.termination->code, 0);
  second->child->send_signal(SIGKILL);
  test::run_task(collect(second->events));
}

TEST(Spawn, AProcessLeftBehindHoldingTheStreamsDoesNotHoldBackTheTermination) {
  const auto t0 = std::chrono::steady_clock::now();
  auto got = run("out before\norphan 8000\nexit 4");
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->code, 4);
  ASSERT_EQ(got.lines.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
}

TEST(Spawn, ClosingTheQueueReleasesTheReadersAndTheChildIsStillReaped) {
  auto s = spawn(fake("flood 200000\nexit 0"));
  ASSERT_TRUE(s.ok());
  const pid_t pid = s->child->pid();
  auto first = test::run_task(s->events->next());
  ASSERT_TRUE(first);
  s->events->close();
  EXPECT_FALSE(test::run_task(s->events->next()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!reaped(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reaped(pid));
}

TEST(Spawn, OutputWithoutLineEndsKeepsOnlyItsStart) {
  auto got = run("bigraw 20000000\nexit 0");
  ASSERT_TRUE(got.termination);
  ASSERT_EQ(got.lines.size(), 1u);
  EXPECT_TRUE(got.lines[0].second == std::string(kLineLimit, 'x'));
}


TEST(Spawn, AGroupSignalReachesWhatTheChildStarted) {
  test::ScratchDir dir;
  auto s = spawn(grouped_fake("grandchild " + (dir / "gc") + "\nhang"));
  ASSERT_TRUE(s.ok());
  const pid_t gc = test::await_pid(dir / "gc");
  ASSERT_GT(gc, 0);
  EXPECT_EQ(::getpgid(s->child->pid()), s->child->pid());
  EXPECT_EQ(::getpgid(gc), s->child->pid());
  EXPECT_TRUE(s->child->pidfd()->send_group(SIGTERM));
  auto got = test::run_task(collect(s->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->signal, SIGTERM);
  EXPECT_TRUE(test::await_gone(gc));
  if (!test::process_gone(gc)) ::kill(gc, SIGKILL);
  EXPECT_FALSE(s->child->pidfd()->send_group(SIGKILL));  // reaped: the group's id may be reused
}

TEST(Spawn, WhatAGroupLeaderLeavesBehindDiesWithIt) {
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

TEST(Spawn, AChildThatDiesWithItsParentGetsSigkillWhenTheSpawningThreadEnds) {
  // The kernel's parent-death signal follows the thread that forked; our process's death ends
  // that thread too.
  Command cmd = fake("hang");
  cmd.dies_with_parent = true;
  std::optional<Result<Spawned>> s;
  std::thread([&] { s.emplace(spawn(cmd)); }).join();
  ASSERT_TRUE(s && s->ok());
  auto got = test::run_task(collect((*s)->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->signal, SIGKILL);
}

// Where a descriptor points, as /proc shows it ("socket:[123]", "pipe:[45]").
std::string fd_target(const std::string& link) {
  char buf[256];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// A socket and a pipe opened without close-on-exec, as libraries do.
struct LeakyDescriptors {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2] = {-1, -1};
  LeakyDescriptors() { EXPECT_EQ(::pipe(pipe_fds), 0); }
  ~LeakyDescriptors() {
    for (int fd : {sock, pipe_fds[0], pipe_fds[1]})
      if (fd >= 0) ::close(fd);
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    for (int fd : {sock, pipe_fds[0], pipe_fds[1]}) t.push_back(fd_target("/proc/self/fd/" + std::to_string(fd)));
    return t;
  }
};

TEST(Spawn, EveryRoadGivesTheChildOnlyTheThreeStandardDescriptors) {
  LeakyDescriptors leaky;
  ASSERT_GE(leaky.sock, 0);
  test::ScratchDir dir;
  // The shell lists its own descriptors; `ls` runs as a child of it, so its own do not count.
  // (A redirection of one command would make the shell keep a copy of its output aside.)
  auto lister = [&](const std::string& name) {
    const std::string file = dir / name;
    return "exec > '" + file + ".tmp'; ls /proc/$$/fd; mv '" + file + ".tmp' '" + file + "'";
  };
  auto spawned = [](bool own_group) {
    return [own_group](const std::string& script) {
      Command cmd{"/bin/sh", {"-c", script}, {}};
      cmd.own_group = own_group;
      auto s = spawn(cmd);
      ASSERT_TRUE(s.ok());
      auto got = test::run_task(collect(s->events));
      ASSERT_TRUE(got.termination);
      EXPECT_EQ(got.termination->code, 0);
    };
  };
  struct Road {
    std::string name;
    std::function<void(const std::string&)> start;
  };
  const Road roads[] = {
      {"node-program", spawned(true)},
      {"plain-child", spawned(false)},
      {"tool-run", [](const std::string& script) { EXPECT_TRUE(run_tool("/bin/sh", {"-c", script}).success()); }},
      {"detached", [](const std::string& script) { EXPECT_EQ(start_detached("/bin/sh", {"-c", script}), 0); }},
  };
  for (const auto& road : roads) {
    road.start(lister(road.name));
    EXPECT_EQ(test::await_file(dir / road.name), "0\n1\n2\n") << road.name;
  }
}

TEST(Spawn, TheKeeperOfAGroupHoldsNoneOfOurDescriptors) {
  LeakyDescriptors leaky;
  ASSERT_GE(leaky.sock, 0);
  auto s = spawn(grouped_fake("hang"));
  ASSERT_TRUE(s.ok());
  const std::string fds = "/proc/" + std::to_string(s->child->pid()) + "/fd";
  std::vector<std::string> held;
  if (DIR* d = ::opendir(fds.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') held.push_back(fd_target(fds + "/" + e->d_name));
    ::closedir(d);
  }
  EXPECT_FALSE(held.empty());  // its watch on us and on the program
  for (const auto& ours : leaky.targets())
    for (const auto& h : held) EXPECT_NE(h, ours);
  s->child->send_signal(SIGKILL);
  test::run_task(collect(s->events));
}

// Started as a process of its own (our executable, by the variable below): runs a program in a
// kept group and a tool run of a program that never ends, writes the keeper's id and waits to be
// killed.
constexpr const char* kKeptGroupHelper = "TAVO_KEPT_GROUP_HELPER";

[[maybe_unused]] const bool kept_group_helper = [] {
  const char* dir = std::getenv(kKeptGroupHelper);
  if (dir == nullptr) return false;
  const std::string d = dir;
  Command cmd = fake("ignore-term\npid " + d + "/node\ngrandchild " + d + "/gc\nhang");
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

TEST(Spawn, AKeptGroupAndAToolRunDieWhenOurProcessIsKilled) {
  test::ScratchDir dir;
  const std::string self = fd_target("/proc/self/exe");
  auto helper = spawn(Command{self, {}, {std::string(kKeptGroupHelper) + "=" + dir.path()}});
  ASSERT_TRUE(helper.ok());
  const pid_t keeper = test::await_pid(dir / "keeper");
  const pid_t node = test::await_pid(dir / "node");
  const pid_t gc = test::await_pid(dir / "gc");
  const pid_t tool = test::await_pid(dir / "tool");
  ASSERT_GT(tool, 0);
  ASSERT_GT(keeper, 0);
  ASSERT_GT(node, 0);
  ASSERT_GT(gc, 0);
  EXPECT_FALSE(test::process_gone(gc));
  helper->child->send_signal(SIGKILL);
  auto got = test::run_task(collect(helper->events));
  ASSERT_TRUE(got.termination);
  EXPECT_EQ(got.termination->signal, SIGKILL);
  // Both ignore SIGTERM; only a SIGKILL to the group ends them.
  EXPECT_TRUE(test::await_gone(node));
  EXPECT_TRUE(test::await_gone(gc));
  EXPECT_TRUE(test::await_gone(keeper));
  EXPECT_TRUE(test::await_gone(tool));
  for (pid_t p : {node, gc, keeper, tool})
    if (!test::process_gone(p)) ::kill(p, SIGKILL);
}

TEST(BundledCommand, NamesTheProgramBesideOurOwnExecutable) {
  auto cmd = bundled_command("tavo-node");
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(cmd->program, std::string(TAVO_TEST_BIN_DIR) + "/tavo-node");
  EXPECT_TRUE(cmd->args.empty());
}

// An installed tree: bin/ for the executable, the helper folder beside bin/ for the node program.
TEST(BundledCommand, AnInstalledTreeRunsItsOwnHelperBeforeAnyProgramBesideTheExecutable) {
  struct Case {
    const char* what;
    bool beside, helper, helper_executable;
    const char* want;  // relative to the tree
  };
  const Case cases[] = {
      {"a build folder: only beside", true, false, false, "bin/tavo-node"},
      {"installed: only in the helper folder", false, true, true, "libexec/tavo-node-app/tavo-node"},
      {"installed into a shared bin/ with a same-named program", true, true, true, "libexec/tavo-node-app/tavo-node"},
      {"a helper that cannot run is passed over", true, true, false, "bin/tavo-node"},
      {"neither: beside, for the spawn to report", false, false, false, "bin/tavo-node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir tree;
    tree.write("bin/tavo-node-app", "", 0755);
    if (c.beside) tree.write("bin/tavo-node", "#!/bin/sh\n", 0755);
    if (c.helper) tree.write("libexec/tavo-node-app/tavo-node", "#!/bin/sh\n", c.helper_executable ? 0755 : 0644);
    EXPECT_EQ(bundled_program(tree / "bin", "../libexec/tavo-node-app", "tavo-node"), tree / c.want);
  }
}

}  // namespace
}  // namespace tavo::process
