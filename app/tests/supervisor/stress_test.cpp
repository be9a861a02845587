#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "harness.h"

namespace tavo::supervisor::test {
namespace {

// True when a child of this process has ended but was never reaped.
bool zombie_left() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(Stress, RandomStartsStopsAndExitsNeverRegisterTwoChildren) {
  Harness h(0.01);  // restarts after 50-150 ms, the kill 40 ms after a stop
  const std::string lock = h.home / "lock";
  h.script("exclusive " + lock + "\nout [ws] registered as n1 for m\nhang");
  std::atomic<bool> done{false};
  std::atomic<long> starts{0}, stops{0}, exits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      while (!done) {
        switch (rng() % 3) {
          case 0: (void)h.start(); ++starts; break;
          case 1: h.stop(); ++stops; break;
          default: {
            std::lock_guard lk(h.sup->child_lock);
            if (h.sup->child) h.sup->child->send_signal(rng() % 2 ? SIGKILL : SIGTERM);
            ++exits;
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      }
    });
  }
  std::this_thread::sleep_for(20s);
  done = true;
  for (auto& t : threads) t.join();

  // The last action: a stop. Whatever was in flight, the node ends stopped and stays so.
  h.stop();
  ASSERT_TRUE(h.wait_until([&] { return !h.child_registered() && h.state().phase == NodePhase::stopped; }, 20s));
  std::this_thread::sleep_for(300ms);  // past every restart delay
  EXPECT_EQ(h.state().phase, NodePhase::stopped);
  EXPECT_FALSE(h.child_registered());
  EXPECT_FALSE(tavo::test::read_file(lock + ".overlap")) << "two node programs ran at once";
  EXPECT_FALSE(zombie_left());
  EXPECT_GT(starts, 100);
  EXPECT_GT(stops, 100);
  EXPECT_GT(exits, 100);
  const auto last = h.app.last();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(nlohmann::json::parse(last.back())["phase"], "stopped");
}

TEST(BadInput, BinaryJunkKeepsTheStateConsistentAndItsJsonValid) {
  Harness h;
  h.script("junk 300000\nout\nout after junk\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("after junk", 300s));  // a hang check: sanitizer builds under load are slow
  const auto st = h.state();
  EXPECT_LE(st.logTail.size(), node::LOG_TAIL_LIMIT);
  EXPECT_EQ(st.logTail.back(), "after junk");
  EXPECT_EQ(st.phase, NodePhase::starting);
  for (auto& l : st.logTail) EXPECT_TRUE(base::is_valid_utf8(l));
  // The emit follows the change: wait for it, then read it back as JSON.
  EXPECT_TRUE(h.wait_until([&] { return nlohmann::json::parse(h.app.last().back())["logTail"].back() == "after junk"; }));
}

TEST(BadInput, HugeLinesKeepTheirStartOnly) {
  // One 10 MB line, then 10 MB without any line end up to the exit: each keeps its first 64 KiB.
  Harness h(10.0);  // no restart within the test
  h.script("bigline 10000000\nout after\nbigraw 10000000\nexit 0");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_until([&] { return !h.app_lines().empty(); }, 60s));  // the exit is handled
  const auto tail = h.state().logTail;
  const auto after = std::find(tail.begin(), tail.end(), "after");
  ASSERT_TRUE(after != tail.begin() && after + 1 != tail.end());
  const std::string kept(64 * 1024, 'x');
  EXPECT_EQ(after[-1], kept);
  EXPECT_EQ(after[1], kept);
}

TEST(BadInput, AFloodStaysResponsiveToAStop) {
  Harness h;
  h.script("flood-rate 10000000 100000");  // 100,000 lines a second, far more than a run needs
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_until([&] { return h.state().sessionRequests > 1000; }, 30s));
  h.stop();
  ASSERT_TRUE(h.wait_phase(NodePhase::stopped, 30s));
  const auto st = h.state();
  EXPECT_LE(st.logTail.size(), node::LOG_TAIL_LIMIT);
  EXPECT_LE(st.jobs.size(), jobs::RECENT_JOBS_LIMIT);
  EXPECT_FALSE(h.child_registered());
}

}  // namespace
}  // namespace tavo::supervisor::test
