// Node program -> reader thread -> channel -> child-event task -> apply_output_line -> snapshot
// -> JSON -> emit, with the reference-shaped state (300 log lines of 120 bytes, 200 jobs), into a
// handle that counts the emits and keeps the last payload.
// Reference, measured in the same run: one snapshot + write of that state.
// Goal: lines/s >= 0.6 / (snapshot + write), CPU per line <= 2 x (snapshot + write); every line
// and the termination emit once (emits = lines + 1) and the last payload is the final state.
// Prints the figures; the last line is "PASS" or "FALLS SHORT".
// usage: bench_supervisor_lines [lines] [runs]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "node/supervisor/supervisor.h"

namespace {

using namespace tavo;

class CountingApp : public AppHandle {
 public:
  Result<void> emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mu);
    ++count;
    last = std::move(payload);
    return {};
  }
  void post_to_main(std::function<void()> f) override { f(); }
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() override { return false; }
  void exit(int) override {}
  std::mutex mu;
  std::size_t count = 0;
  std::string last;
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string log_line(int i) {
  std::string line = "[llama] slot update_slots: id 0 | task " + std::to_string(1000 + i) + " | prompt processing progress";
  line.resize(120, '.');
  return line;
}

void fill(node::NodeState& st) {
  st.phase = node::NodePhase::online;
  st.nodeId = "node-7f3c2a";
  st.model = "llama-3.1-8b-instruct-q4_k_m";
  st.wallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  st.onlineSinceMs = 1'700'000'000'000;
  st.sessionRequests = 200;
  for (int i = 0; i < 300; ++i) st.logTail.push_back(log_line(i));
  for (int i = 0; i < 200; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "job-%08x-4d2e-9a1b-%012d", 0x3f2a9c00 + i, i);
    st.jobs.push_back(jobs::JobRecord{id, *st.model, i % 2 == 0, 1'700'000'000'000u + static_cast<std::uint64_t>(i), 1'700'000'000'850u + static_cast<std::uint64_t>(i), true,
                                      100u + static_cast<std::uint32_t>(i), 300u + static_cast<std::uint32_t>(i), std::nullopt});
  }
}

// Seconds of one snapshot + write of the reference-shaped state, as emit_node_state does it
// (the snapshot reused); the median of several rounds.
double snapshot_and_write_seconds() {
  node::NodeStateCell cell;
  cell.with(fill);
  node::NodeState snap;
  std::vector<double> rounds;
  for (int r = 0; r < 9; ++r) {
    constexpr int kIter = 400;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kIter; ++i) {
      node::snapshot_node_state(cell, snap);
      std::string json;
      json.reserve(128);
      node::write_node_state(snap, json);
      if (json.empty()) std::abort();
    }
    rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kIter);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

struct Run {
  double secs = 0, cpu = 0;
  bool counted = false, last_is_final = false;
  std::size_t emits = 0;
};

Run run_lines(const std::string& fake_node, long lines) {
  auto* app = new CountingApp;  // tasks may outlive the run
  auto sup = std::make_shared<supervisor::NodeSupervisor>();
  sup->state.with(fill);
  process::Command cmd{fake_node, {}, {"FAKE_NODE_STEPS=plain " + std::to_string(lines) + " 120\nexit 0"}};
  sup->internals.program = cmd;
  sup->stop_requested = true;  // the exit at the end is not restarted
  Run run;
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(sup->child_lock);
    if (auto r = supervisor::spawn_node(sup, *app, {}); !r) {
      std::fprintf(stderr, "cannot run the node program: %s\n", r.error().c_str());
      std::exit(2);
    }
  }
  for (;;) {
    {
      std::lock_guard lock(sup->child_lock);
      if (!supervisor::has_running_child(*sup)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds() - cpu0;
  std::string final_json;
  node::write_node_state(node::snapshot_node_state(sup->state), final_json);
  std::lock_guard lock(app->mu);
  run.emits = app->count;
  run.counted = app->count == static_cast<std::size_t>(lines) + 1;
  run.last_is_final = app->last == final_json;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  auto dir = process::own_executable_dir();
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 2;
  }
  const std::string fake_node = *dir + "/../bin/fake_node";
  std::printf("goal: lines/s >= 0.6 / (snapshot + write), CPU per line <= 2 x (snapshot + write), emits = lines + 1, last payload = final state\n");

  const double ref = snapshot_and_write_seconds();
  std::vector<Run> all;
  for (int r = 0; r < runs; ++r) {
    all.push_back(run_lines(fake_node, lines));
    const Run& x = all.back();
    std::printf("run %d: %ld lines in %.2f s: %.0f lines/s, %.1f us CPU per line, %zu emits%s%s\n", r + 1, lines, x.secs,
                static_cast<double>(lines) / x.secs, x.cpu * 1e6 / static_cast<double>(lines), x.emits,
                x.counted ? "" : " (expected lines + 1)", x.last_is_final ? "" : ", last payload is not the final state");
  }
  const double ref2 = snapshot_and_write_seconds();
  const double sw = (ref + ref2) / 2;
  // The median run by wall time.
  std::sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.secs < b.secs; });
  const Run& med = all[all.size() / 2];
  const double per_s = static_cast<double>(lines) / med.secs;
  const double cpu_line = med.cpu / static_cast<double>(lines);
  bool ok = true;
  for (const Run& x : all) ok = ok && x.counted && x.last_is_final;
  const double rate_ratio = per_s * sw;         // goal >= 0.6
  const double cpu_ratio = cpu_line / sw;       // goal <= 2
  ok = ok && rate_ratio >= 0.6 && cpu_ratio <= 2.0;
  std::printf("reference snapshot + write: %.1f us (before %.1f, after %.1f)\n", sw * 1e6, ref * 1e6, ref2 * 1e6);
  std::printf("%s: %.0f lines/s = %.2f x 1/(snapshot + write) (goal >= 0.60); %.1f us CPU per line = %.2f x snapshot + write (goal <= 2.00)%s\n",
              ok ? "PASS" : "FALLS SHORT", per_s, rate_ratio, cpu_line * 1e6, cpu_ratio,
              all.front().counted && all.front().last_is_final ? "" : "; emits or last payload wrong");
  return 0;
}
