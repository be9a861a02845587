// Node program -> reader thread -> channel -> child-event task -> apply_output_line -> snapshot
// -> JSON -> emit, with a full state (300 log lines, 200 jobs), into a handle that only counts.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <benchmark/benchmark.h>

#include "node/supervisor/supervisor.h"

namespace {

using namespace tavo;

class CountingApp : public AppHandle {
 public:
  Result<void> emit(std::string_view, std::string payload) override {
    bytes += payload.size();
    ++count;
    return {};
  }
  void post_to_main(std::function<void()> f) override { f(); }
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() override { return false; }
  void exit(int) override {}
  std::atomic<std::size_t> count{0}, bytes{0};
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_NodeLinesToEmit(benchmark::State& state) {
  const long lines = state.range(0);
  auto dir = process::own_executable_dir();
  if (!dir) {
    state.SkipWithError(dir.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto* app = new CountingApp;  // tasks may outlive the iteration
    auto sup = std::make_shared<supervisor::NodeSupervisor>();
    sup->state.with([](node::NodeState& st) {
      st.phase = node::NodePhase::online;
      st.nodeId = "node-1";
      st.model = "qwen2.5-7b-instruct-q4";
      st.wallet = "CZS8KmwPTrk9faCA65edF4aBLx91muWDMxShuVtMH973";
      for (int i = 0; i < 300; ++i) st.logTail.push_back("[job] warm-" + std::to_string(i) + " completed in 1.2s (in 120 out 340 tok)");
      for (int i = 0; i < 200; ++i)
        st.jobs.push_back(jobs::JobRecord{"warm-" + std::to_string(i), "qwen2.5-7b-instruct-q4", true,
                                          1700000000000, 1700000001200, true, 120, 340, {}});
    });
    process::Command cmd{*dir + "/../bin/fake_node", {}, {"FAKE_NODE_STEPS=flood " + std::to_string(lines) + "\nexit 0"}};
    sup->internals.program = cmd;
    sup->stop_requested = true;  // the exit at the end is not restarted
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(sup->child_lock);
      auto r = supervisor::spawn_node(sup, *app, {});
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
    }
    for (;;) {
      {
        std::lock_guard lock(sup->child_lock);
        if (!supervisor::has_running_child(*sup)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    state.SetIterationTime(secs);
    state.counters["lines_per_s"] = static_cast<double>(lines) / secs;
    state.counters["cpu_s_per_100k_lines"] = cpu * 100000.0 / static_cast<double>(lines);
    state.counters["json_MB_per_emit"] = static_cast<double>(app->bytes) / static_cast<double>(app->count) / 1e6;
    std::printf("%ld lines in %.2f s: %.0f lines/s, %.2f CPU s per 100,000 lines, %zu emits\n", lines, secs,
                static_cast<double>(lines) / secs, cpu * 100000.0 / static_cast<double>(lines), app->count.load());
  }
}
BENCHMARK(BM_NodeLinesToEmit)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
