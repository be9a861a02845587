#include "process/process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "one_call_filter.h"
#include "spawned.h"

namespace tavo::process {
namespace {

using namespace test_support;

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

// The soft limit of descriptors at 65536 (or the hard limit, when lower) while it lives: a fixed
// height for the highest descriptor, far above the 1024 of select()'s sets.
struct FixedFdLimit {
  rlimit old{};
  FixedFdLimit() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit fixed = old;
    fixed.rlim_cur = std::min<rlim_t>(old.rlim_max, 1 << 16);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &fixed), 0);
  }
  ~FixedFdLimit() { ::setrlimit(RLIMIT_NOFILE, &old); }
  FixedFdLimit(const FixedFdLimit&) = delete;
  FixedFdLimit& operator=(const FixedFdLimit&) = delete;
  static int highest() {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    return static_cast<int>(now.rlim_cur) - 1;
  }
};

// A socket, a pipe and the highest descriptor the soft limit allows, opened without close-on-exec
// as libraries do.
struct LeakyDescriptors {
  FixedFdLimit limit;
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2] = {-1, -1};
  int high = -1;
  LeakyDescriptors() {
    EXPECT_EQ(::pipe(pipe_fds), 0);
    high = ::dup2(pipe_fds[1], FixedFdLimit::highest());
    EXPECT_EQ(high, FixedFdLimit::highest());
    EXPECT_GT(high, 1024);
  }
  ~LeakyDescriptors() {
    for (int fd : {sock, pipe_fds[0], pipe_fds[1], high})
      if (fd >= 0) ::close(fd);
  }
  LeakyDescriptors(const LeakyDescriptors&) = delete;
  LeakyDescriptors& operator=(const LeakyDescriptors&) = delete;
  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    for (int fd : {sock, pipe_fds[0], pipe_fds[1]}) t.push_back(fd_target("/proc/self/fd/" + std::to_string(fd)));
    return t;
  }
};

// Runs `body` on a thread of its own whose close_range answers ENOSYS, as on a kernel without it.
// A seccomp filter is the thread's alone, and every child it forks inherits it. False where no
// filter is written for the architecture.
bool without_close_range(const std::function<void()>& body) {
#ifdef TAVO_TEST_HAS_CALL_FILTER
  std::thread([&] {
    ASSERT_EQ(filter_one_call(__NR_close_range, SECCOMP_RET_ERRNO | ENOSYS), 0);
    errno = 0;
    ASSERT_EQ(::close_range(~0U - 1, ~0U, 0), -1);
    ASSERT_EQ(errno, ENOSYS);
    body();
  }).join();
  return true;
#else
  (void)body;
  return false;
#endif
}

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
  // Without close_range the child closes what it holds one by one, up to the soft limit.
  for (const bool by_loop : {false, true})
  for (const auto& road : roads) {
    const std::string name = road.name + (by_loop ? "-closing-one-by-one" : "");
    if (!by_loop) road.start(lister(name));
    else if (!without_close_range([&] { road.start(lister(name)); })) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(test::await_file(dir / name), "0\n1\n2\n") << name;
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

TEST(BundledCommand, NamesTheProgramBesideOurOwnExecutable) {
  auto cmd = bundled_command("tavo-node");
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(cmd->program, std::string(TAVO_TEST_BIN_DIR) + "/tavo-node");
  EXPECT_TRUE(cmd->args.empty());
}

// An installed tree: bin/ for the executable, the helper folder beside bin/ for the node program.
TEST(BundledCommand, AnInstalledTreeRunsItsOwnHelperBeforeAnyProgramBesideTheExecutable) {
  enum class At { nothing, program, not_executable, folder, link_to_folder, link_to_program };
  struct Case {
    const char* what;
    bool beside;
    At helper;        // what stands at the helper path
    const char* want;  // relative to the tree
  };
  const Case cases[] = {
      {"a build folder: only beside", true, At::nothing, "bin/tavo-node"},
      {"installed: only in the helper folder", false, At::program, "libexec/tavo-node-app/tavo-node"},
      {"installed into a shared bin/ with a same-named program", true, At::program, "libexec/tavo-node-app/tavo-node"},
      {"a helper that cannot run is passed over", true, At::not_executable, "bin/tavo-node"},
      {"a folder at the helper path is passed over", true, At::folder, "bin/tavo-node"},
      {"a link to a folder at the helper path is passed over", true, At::link_to_folder, "bin/tavo-node"},
      {"a link to a program at the helper path is followed", true, At::link_to_program, "libexec/tavo-node-app/tavo-node"},
      {"neither: beside, for the spawn to report", false, At::nothing, "bin/tavo-node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir tree;
    tree.write("bin/tavo-node-app", "", 0755);
    if (c.beside) tree.write("bin/tavo-node", "#!/bin/sh\n", 0755);
    const std::string helper = tree / "libexec/tavo-node-app/tavo-node";
    std::filesystem::create_directories(tree / "libexec/tavo-node-app");
    std::filesystem::create_directories(tree / "elsewhere/folder");
    const std::string program = tree.write("elsewhere/program", "#!/bin/sh\n", 0755);
    switch (c.helper) {
      case At::nothing: break;
      case At::program: tree.write("libexec/tavo-node-app/tavo-node", "#!/bin/sh\n", 0755); break;
      case At::not_executable: tree.write("libexec/tavo-node-app/tavo-node", "#!/bin/sh\n", 0644); break;
      case At::folder: std::filesystem::create_directories(helper); break;
      case At::link_to_folder: std::filesystem::create_directory_symlink(tree / "elsewhere/folder", helper); break;
      case At::link_to_program: std::filesystem::create_symlink(program, helper); break;
    }
    EXPECT_EQ(bundled_program(tree / "bin", "../libexec/tavo-node-app", "tavo-node"), tree / c.want);
  }
}

}  // namespace
}  // namespace tavo::process
