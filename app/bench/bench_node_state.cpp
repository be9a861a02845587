// The node state that every output line emits: snapshot + JSON write, each line kind applied to a
// full state, and the start-up load of a 1000-line job log.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/job_log.h"
#include "node/node_state.h"
#include "node/output_line.h"

namespace {

using namespace tavo;
using node::NodeState;

constexpr std::uint64_t kNow = 1'700'000'000'000;

// Builds ids of one fixed shape, for example i = 5 gives "job-3f2a9c05-4d2e-9a1b-000000000005";
// for i from 0 to 199 the middle hex runs from 3f2a9c00 to 3f2a9cc7.
std::string job_id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "job-%08x-4d2e-9a1b-%012d", 0x3f2a9c00 + i, i);
  return buf;
}

// 300 log lines of 120 bytes and 200 finished jobs.
NodeState full_state() {
  NodeState s;
  s.phase = node::NodePhase::online;
  s.nodeId = "node-7f3c2a";
  s.model = "llama-3.1-8b-instruct-q4_k_m";
  s.wallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  s.onlineSinceMs = kNow;
  s.sessionRequests = 200;
  // The log tail is filled through apply_output_line, the same path live output takes, rather than
  // pushed directly.
  for (int i = 0; i < 300; ++i) {
    std::string line = "[llama] slot update_slots: id 0 | task " + std::to_string(1000 + i) +
                       " | prompt processing progress, n_past = 512, n_tokens = 128, progress = 0.5";
    // The text is 118 bytes, so two dots pad it to exactly 120; a longer task number would be cut
    // to 120.
    line.resize(120, '.');
    node::apply_output_line(s, line, kNow);
  }
  // Each record ends 850 ms after it starts and carries no error, so all 200 jobs are finished
  // when a benchmark begins.
  for (int i = 0; i < 200; ++i)
    s.jobs.push_back(jobs::JobRecord{job_id(i), s.model, i % 2 == 0, kNow + i, kNow + i + 850, true,
                                     100u + i, 300u + i, std::nullopt});
  return s;
}

void BM_SnapshotAndWrite(benchmark::State& st) {
  // The cell is built once outside the loop, so only the snapshot and the JSON write are timed.
  node::NodeStateCell cell(full_state());
  std::size_t bytes = 0;
  for (auto _ : st) {
    // Each iteration gets a freshly built state from the snapshot, unlike the overload below,
    // which fills one passed in.
    NodeState snap = node::snapshot_node_state(cell);
    std::string json;
    json.reserve(128);
    node::write_node_state(snap, json);
    bytes += json.size();
    // Keeps the written buffer observable, so the write cannot be optimized away.
    benchmark::DoNotOptimize(json.data());
  }
  // Reports the JSON bytes produced, so the output shows bytes written per second.
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SnapshotAndWrite);

// As emit_node_state does it: the snapshot goes into a state kept from the previous emit.
void BM_SnapshotReusedAndWrite(benchmark::State& st) {
  node::NodeStateCell cell(full_state());
  NodeState snap;
  std::size_t bytes = 0;
  for (auto _ : st) {
    // snap lives outside the loop and is passed in, so each snapshot overwrites the state left by
    // the previous iteration.
    node::snapshot_node_state(cell, snap);
    std::string json;
    json.reserve(128);
    node::write_node_state(snap, json);
    bytes += json.size();
    benchmark::DoNotOptimize(json.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SnapshotReusedAndWrite);

// The whole emit, into a handle that drops the payload; every line adds a log line first, so the
// snapshot is never identical to the last one.
class DropHandle : public AppHandle {
 public:
  // The payload is taken by value and dropped, so the time measured is building it, not delivering
  // it.
  Result<void> emit(std::string_view, std::string payload) override {
    benchmark::DoNotOptimize(payload.data());
    return {};
  }
  void post_to_main(std::function<void()>) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() override { return false; }
  void exit(int) override {}
};

void BM_ApplyLineAndEmit(benchmark::State& st) {
  node::NodeStateCell cell(full_state());
  DropHandle app;
  // Same text as the "plain" line kind, without its newline.
  const std::string line = std::string(110, 'x') + " [llama] ok";
  for (auto _ : st) {
    // The line is applied through the cell, and only then is the state emitted, so each emit sees
    // a state one log line longer than the last.
    cell.with([&](NodeState& s) { node::apply_output_line(s, line, kNow); });
    node::emit_node_state(cell, app);
  }
}
BENCHMARK(BM_ApplyLineAndEmit);

void BM_SnapshotReused(benchmark::State& st) {
  node::NodeStateCell cell(full_state());
  NodeState snap;
  for (auto _ : st) {
    node::snapshot_node_state(cell, snap);
    benchmark::DoNotOptimize(&snap);
  }
}
BENCHMARK(BM_SnapshotReused);

void BM_Snapshot(benchmark::State& st) {
  node::NodeStateCell cell(full_state());
  for (auto _ : st) {
    NodeState snap = node::snapshot_node_state(cell);
    benchmark::DoNotOptimize(&snap);
  }
}
BENCHMARK(BM_Snapshot);

void BM_WriteNodeState(benchmark::State& st) {
  const NodeState s = full_state();
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::string json;
    json.reserve(128);
    node::write_node_state(s, json);
    bytes += json.size();
    benchmark::DoNotOptimize(json.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // One extra write outside the timed loop gives the size of a single payload for the json_bytes
  // counter.
  std::string json;
  node::write_node_state(s, json);
  st.counters["json_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_WriteNodeState);

struct LineKind {
  const char* name;
  std::string line;
};

const std::vector<LineKind>& line_kinds() {
  // Built once on first call and shared by every run of BM_ApplyOutputLine.
  static const std::vector<LineKind> kinds = {
      {"plain", std::string(110, 'x') + " [llama] ok\n"},
      {"serving", "[node] serving llama-3.1-8b-instruct-q4_k_m (machine RAM 32 GB)\n"},
      {"wallet", "[node] wallet 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU\n"},
      {"download_progress", "[download] llama-3.1-8b-instruct-q4_k_m.gguf: 42% (1.9 GB of 4.6 GB)\n"},
      {"download_fetching", "[download] fetching llama-3.1-8b-instruct-q4_k_m.gguf\n"},
      {"download_complete", "[download] llama-3.1-8b-instruct-q4_k_m.gguf complete\n"},
      {"llama_starting", "[llama] starting llama-server on 127.0.0.1:8080\n"},
      {"connecting", "[ws] connecting to wss://gateway.tavo.example\n"},
      {"registration", "[ws] registered as node-7f3c2a for llama-3.1-8b-instruct-q4_k_m \xE2\x80\x94 bond 100 TAVO\n"},
      {"disconnected", "[ws] disconnected; reconnecting in 5s\n"},
      {"refusal", "[ws] gateway refused: bond_too_low \xE2\x80\x94 bond below the minimum of 100 TAVO\n"},
      {"job_start", "[job] job-3f2a9cff-4d2e-9a1b-000000000999 (stream)\n"},
      // No record of this id runs: the whole queue is searched, then a record is created.
      {"job_completed_unknown", "[job] job-3f2a9cff-4d2e-9a1b-000000000999 completed in 1.2s (in 512 out 128 tok)\n"},
      {"job_failed_unknown", "[job] job-3f2a9cff-4d2e-9a1b-000000000999 failed: upstream timeout after 30s\n"},
      {"fatal", "[node] fatal: keypair file unreadable\n"},
      {"shutting_down", "2024-05-01T10:00:00Z [node] shutting down on SIGTERM\n"},
  };
  return kinds;
}

void BM_ApplyOutputLine(benchmark::State& st) {
  // The benchmark argument indexes this table, so the DenseRange below must span exactly its 16
  // entries; a new kind needs the range widened.
  const LineKind& kind = line_kinds()[static_cast<std::size_t>(st.range(0))];
  st.SetLabel(kind.name);
  NodeState s = full_state();
  for (auto _ : st) {
    node::apply_output_line(s, kind.line, kNow);
    s.unsavedJobs.clear();  // the caller takes them after every line
    // Forces the state's writes to count as visible, so repeated applies are not merged or
    // dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ApplyOutputLine)->DenseRange(0, 15);

// Worst search: 200 running records whose ids share a long prefix; the one named is the oldest.
// It is set running again after each line (a few stores).
void BM_ApplyJobCompletedOldestRunning(benchmark::State& st) {
  NodeState s = full_state();
  // Clearing ok on every record makes all 200 look running to the completion search.
  for (auto& job : s.jobs) job.ok.reset();
  // Names the record at the back of jobs, i = 199, whose id shares the "job-3f2a9c" start and the
  // "-4d2e-9a1b-000000000" part with every other record.
  const std::string done = "[job] " + s.jobs.back().id + " completed in 1.2s (in 512 out 128 tok)";
  for (auto _ : st) {
    node::apply_output_line(s, done, kNow);
    s.unsavedJobs.clear();
    // Running again, so the next iteration faces the same search instead of finding the record
    // already ended.
    s.jobs.back().ok.reset();
  }
}
BENCHMARK(BM_ApplyJobCompletedOldestRunning);

void BM_LoadJobHistory(benchmark::State& st) {
  char tmpl[] = "/tmp/tavo-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    st.SkipWithError("mkdtemp");
    return;
  }
  const std::string home = tmpl;
  ::setenv("HOME", home.c_str(), 1);
  std::filesystem::create_directories(home + "/.tavo-node");
  {
    std::ofstream out(home + "/.tavo-node/jobs.jsonl", std::ios::binary);
    std::string line;
    for (int i = 0; i < 1000; ++i) {
      line.clear();
      // Every seventh record, i = 0, 7, 14, and so on, fails with an error text; the rest succeed
      // with 512 and 128 tokens. The line buffer is reused and cleared before each record.
      jobs::write_job_record(jobs::JobRecord{job_id(i), "llama-3.1-8b-instruct-q4_k_m", i % 2 == 0, kNow + i,
                                             kNow + i + 850, i % 7 != 0, 512u, 128u,
                                             i % 7 == 0 ? std::optional<std::string>("upstream timeout") : std::nullopt},
                             line);
      out << line << '\n';
    }
  }
  for (auto _ : st) {
    // Each iteration reads the whole 1000-line file again.
    auto history = jobs::load_job_history();
    benchmark::DoNotOptimize(history.size());
  }
  // Runs after the loop, so the scratch directory is gone before the next benchmark.
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_LoadJobHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
