// The keeper of a kept program: its memory while the process that started it rewrites a 256 MiB
// heap, and the time it takes to end 1000 descendants in sessions of their own.
// Memory is read from /proc/<pid>/smaps_rollup after every pass over the heap, for three processes
// started in the same run by the same process through the same facility:
//   the keeper of a kept fake node (the path every node start takes);
//   a small program that only waits (sleep), started as a plain child: the floor of any program;
//   a forked child that executes nothing and waits: what a keeper that does not execute costs.
// Goal: the keeper's private dirty memory under 1 MiB and its resident size under 4 MiB at every
// reading. The last line is "PASS" or "FALLS SHORT" with the ratios to the goals.
// usage: bench_keeper [passes]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"

namespace {

using namespace tavo;

struct Memory {
  long rss_kib = -1, pss_kib = -1, private_dirty_kib = -1;
};

Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {  // after the header line, "Key:   value kB"
    long value = 0;
    char key[64];
    if (std::sscanf(line.c_str(), "%63s %ld", key, &value) != 2) continue;
    if (std::strcmp(key, "Rss:") == 0) m.rss_kib = value;
    else if (std::strcmp(key, "Pss:") == 0) m.pss_kib = value;
    else if (std::strcmp(key, "Private_Dirty:") == 0) m.private_dirty_kib = value;
  }
  return m;
}

// Until the termination, skipping `skip` events first when asked: whether it came.
runtime::Task<bool> drain(std::shared_ptr<process::EventQueue> q, bool until_first_line = false) {
  bool ended = false;
  while (auto ev = co_await q->next()) {
    if (ev->kind == process::ChildEvent::Kind::Terminated) ended = true;
    if (until_first_line && ev->kind == process::ChildEvent::Kind::Stdout) co_return true;
  }
  co_return ended;
}

// Runs the task on the runtime and waits for its answer on this thread.
bool wait_for(runtime::Task<bool> task) {
  std::promise<bool> done;
  asio::co_spawn(runtime::executor(), std::move(task), [&done](std::exception_ptr e, bool v) {
    if (e) done.set_exception(e);
    else done.set_value(v);
  });
  return done.get_future().get();
}

process::Command fake_node(std::string steps) {
  auto dir = process::own_executable_dir();
  process::Command cmd{(dir ? *dir : std::string(".")) + "/../bin/fake_node", {}, {"FAKE_NODE_STEPS=" + std::move(steps)}};
  cmd.own_group = true;
  return cmd;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 20;
  constexpr std::size_t kHeap = 256u << 20;
  std::vector<unsigned char> heap(kHeap, 1);

  auto kept = process::spawn(fake_node("hang"));
  if (!kept.ok()) {
    std::printf("FALLS SHORT: the kept program did not start: %s\n", kept.error().c_str());
    return 1;
  }
  auto sleeper = process::spawn(process::Command{"/bin/sleep", {"1000000"}, {}});
  const pid_t forked = ::fork();
  if (forked == 0)
    for (;;) ::pause();
  if (!sleeper.ok() || forked < 0) {
    std::printf("FALLS SHORT: a reference did not start\n");
    return 1;
  }
  const pid_t keeper = kept->child->pid();
  const pid_t sleep_pid = sleeper->child->pid();

  std::printf("heap %zu MiB rewritten %d times; memory in KiB after each pass (worst shown)\n", kHeap >> 20, passes);
  Memory worst_keeper, worst_sleep, worst_fork;
  auto worse = [](Memory& w, const Memory& m) {
    w.rss_kib = std::max(w.rss_kib, m.rss_kib);
    w.pss_kib = std::max(w.pss_kib, m.pss_kib);
    w.private_dirty_kib = std::max(w.private_dirty_kib, m.private_dirty_kib);
  };
  for (int pass = 0; pass < passes; ++pass) {
    std::memset(heap.data(), pass + 2, heap.size());
    worse(worst_keeper, memory_of(keeper));
    worse(worst_sleep, memory_of(sleep_pid));
    worse(worst_fork, memory_of(forked));
  }
  auto row = [](const char* what, const Memory& m) {
    std::printf("  %-44s rss %7ld  pss %7ld  private dirty %7ld\n", what, m.rss_kib, m.pss_kib, m.private_dirty_kib);
  };
  row("keeper of a kept program", worst_keeper);
  row("reference: a small program that only waits", worst_sleep);
  row("reference: a fork that executes nothing", worst_fork);

  kept->child->send_signal(SIGKILL);
  sleeper->child->send_signal(SIGKILL);
  ::kill(forked, SIGKILL);
  ::waitpid(forked, nullptr, 0);
  wait_for(drain(kept->events));
  wait_for(drain(sleeper->events));

  // A node that leaves 1000 processes in sessions of their own, all deaf to SIGTERM: from its
  // SIGKILL to the keeper's end, when all of them are gone.
  auto swarm = process::spawn(fake_node("swarm 1000\nout up\nhang"));
  if (swarm.ok()) {
    const bool up = wait_for(drain(swarm->events, true));
    const auto t0 = std::chrono::steady_clock::now();
    swarm->child->send_signal(SIGKILL);
    const bool ended = up && wait_for(drain(swarm->events));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("1000 descendants in sessions of their own end in %.0f ms%s (a figure, no goal)\n", ms,
                ended ? "" : " (no termination)");
  }

  const double pd_ratio = worst_keeper.private_dirty_kib / 1024.0;
  const double rss_ratio = worst_keeper.rss_kib / 4096.0;
  const bool pass = worst_keeper.rss_kib > 0 && pd_ratio < 1.0 && rss_ratio < 1.0;
  std::printf("%s: keeper private dirty %ld KiB (%.2fx the 1 MiB goal), resident %ld KiB (%.2fx the 4 MiB goal)\n",
              pass ? "PASS" : "FALLS SHORT", worst_keeper.private_dirty_kib, pd_ratio, worst_keeper.rss_kib, rss_ratio);
  return pass ? 0 : 1;
}
