// Node program -> reader thread -> channel -> child-event task -> apply_output_line -> snapshot
// -> JSON -> emit, into a handle that counts the emits and keeps the last payload. Two loads:
//   plain: log lines of 120 bytes into the reference-shaped state (300 log lines, 200 jobs);
//   mix:   what a serving node prints, one job start and one end in every ten lines (the ends
//          appended to the job log in a scratch HOME), log lines and job texts with non-ASCII.
// Reference, measured between every two runs of the same run: one snapshot + write of that load's
// state; each run is judged against the mean of the references on either side of it.
// Goal, for each load: lines/s >= 0.6 / (snapshot + write), CPU per line <= 2 x (snapshot + write);
// every line and the termination emit once (emits = lines + 1), the last payload is the final
// state, and (mix) every end of a job is in the job log.
// Prints the figures and a verdict for each load; the last line is "PASS" or "FALLS SHORT".
// usage: bench_supervisor_lines [lines] [runs]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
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

// About 120 bytes with an em dash, accents and CJK text, as a serving node's log reads.
std::string mix_log_line(long i) {
  std::string line = "[llama] slot " + std::to_string(i % 4) + " \u2014 task " + std::to_string(1000 + i) +
                     " | «résumé» 日本語の要約 | prompt processing ";
  line.resize(120, '.');
  return line;
}

std::string job_id(long i) {
  char id[64];
  std::snprintf(id, sizeof id, "job-%08lx-4d2e-9a1b-%012ld", 0x3f2a9c00L + i, i);
  return id;
}

constexpr const char* kModel = "llama-3.1-8b-instruct-q4_k_m";

void fill_common(node::NodeState& st) {
  st.phase = node::NodePhase::online;
  st.nodeId = "node-7f3c2a";
  st.model = kModel;
  st.wallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  st.onlineSinceMs = 1'700'000'000'000;
  st.sessionRequests = 200;
}

void fill(node::NodeState& st) {
  fill_common(st);
  for (int i = 0; i < 300; ++i) st.logTail.push_back(log_line(i));
  for (int i = 0; i < 200; ++i) {
    st.jobs.push_back(jobs::JobRecord{job_id(i), *st.model, i % 2 == 0, 1'700'000'000'000u + static_cast<std::uint64_t>(i), 1'700'000'000'850u + static_cast<std::uint64_t>(i), true,
                                      100u + static_cast<std::uint32_t>(i), 300u + static_cast<std::uint32_t>(i), std::nullopt});
  }
}

// The mix's state as it stands during a run: its log lines and 200 jobs, a few of them failed
// with a non-ASCII reason and one running.
void fill_mix(node::NodeState& st) {
  fill_common(st);
  for (long i = 0; i < 300; ++i) st.logTail.push_back(mix_log_line(i));
  for (long i = 0; i < 200; ++i) {
    jobs::JobRecord r;
    r.id = job_id(i);
    r.model = st.model;
    r.stream = i % 2 == 0;
    r.startedMs = 1'700'000'000'000u + static_cast<std::uint64_t>(i);
    if (i > 0) {
      r.endedMs = r.startedMs + 850;
      r.ok = i % 25 != 0;
      if (*r.ok) {
        r.inTok = 512;
        r.outTok = 128;
      } else {
        r.error = "délai dépassé — upstream n’a pas répondu";
      }
    }
    st.jobs.push_back(std::move(r));
  }
}

// The mix's node output: in every ten lines a job starts and the one started before ends
// (completed, or now and then failed with a non-ASCII reason), and eight log lines.
// Returns the number of job ends.
std::size_t write_mix_script(const std::string& path, long lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  std::size_t ends = 0;
  long started = 0;
  for (long i = 0; i < lines; ++i) {
    std::string line;
    if (i % 10 == 0) {
      line = "[job] " + job_id(started) + (started % 2 ? " (json)" : " (stream)");
      ++started;
    } else if (i % 10 == 5 && started > 0) {
      const std::string id = job_id(started - 1);
      line = started % 25 == 0 ? "[job] " + id + " failed: délai dépassé — upstream n’a pas répondu"
                               : "[job] " + id + " completed in 1.4s (in 512 out 128 tok)";
      ++ends;
    } else {
      line = mix_log_line(i);
    }
    chunk += line;
    chunk += "\\n";
    if (chunk.size() > 30000) {
      out << "outraw " << chunk << "\n";
      chunk.clear();
    }
  }
  if (!chunk.empty()) out << "outraw " << chunk << "\n";
  out << "exit 0\n";
  return ends;
}

// Seconds of one snapshot + write of a load's state, as emit_node_state does it (the snapshot
// reused); the median of a few rounds, short enough to sit between two runs.
double snapshot_and_write_seconds(void (*filler)(node::NodeState&)) {
  node::NodeStateCell cell;
  cell.with(filler);
  node::NodeState snap;
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    constexpr int kIter = 300;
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
  double secs = 0, cpu = 0, ref = 0;  // ref: the mean of the references on either side
  bool counted = false, last_is_final = false, logged = true;
  std::size_t emits = 0;
};

struct Load {
  const char* name;
  void (*filler)(node::NodeState&);
  std::string steps_env;  // FAKE_NODE_STEPS=… or FAKE_NODE_SCRIPT=…
  std::size_t job_ends;   // that the job log must hold after a run
  std::vector<Run> runs;
};

std::size_t job_log_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

Run run_lines(const std::string& fake_node, const Load& load, long lines, const std::string& job_log) {
  std::filesystem::remove(job_log);
  auto* app = new CountingApp;  // tasks may outlive the run
  auto sup = std::make_shared<supervisor::NodeSupervisor>();
  sup->state.with(load.filler);
  process::Command cmd{fake_node, {}, {load.steps_env}};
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
  if (load.job_ends) run.logged = job_log_lines(job_log) == load.job_ends;
  return run;
}

struct Verdict {
  bool ok;
  double rate_ratio, cpu_ratio;
};

// The median run by wall time, judged against its own reference.
Verdict judge(Load& load, long lines) {
  std::sort(load.runs.begin(), load.runs.end(), [](const Run& a, const Run& b) { return a.secs < b.secs; });
  const Run& med = load.runs[load.runs.size() / 2];
  const double per_s = static_cast<double>(lines) / med.secs;
  const double cpu_line = med.cpu / static_cast<double>(lines);
  bool right = true;
  for (const Run& x : load.runs) right = right && x.counted && x.last_is_final && x.logged;
  Verdict v{false, per_s * med.ref, cpu_line / med.ref};  // goals >= 0.6 and <= 2
  v.ok = right && v.rate_ratio >= 0.6 && v.cpu_ratio <= 2.0;
  std::printf("%s: %s: %.0f lines/s = %.2f x 1/(snapshot + write) (goal >= 0.60); %.1f us CPU per line = %.2f x snapshot + write of %.1f us (goal <= 2.00)%s\n",
              load.name, v.ok ? "PASS" : "FALLS SHORT", per_s, v.rate_ratio, cpu_line * 1e6, v.cpu_ratio, med.ref * 1e6,
              right ? "" : "; emits, last payload or job log wrong");
  return v;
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
  // A scratch home: the mix's job ends go to its job log.
  char home_tmpl[] = "/tmp/tavo-bench-lines-XXXXXX";
  if (!::mkdtemp(home_tmpl)) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string home = home_tmpl;
  ::setenv("HOME", home.c_str(), 1);
  const std::string job_log = home + "/.tavo-node/jobs.jsonl";
  const std::string script = home + "/mix.steps";

  std::vector<Load> loads;
  loads.push_back(Load{"plain", fill, "FAKE_NODE_STEPS=plain " + std::to_string(lines) + " 120\nexit 0", 0, {}});
  const std::size_t ends = write_mix_script(script, lines);
  loads.push_back(Load{"mix", fill_mix, "FAKE_NODE_SCRIPT=" + script, ends, {}});

  std::printf("goal, for each load: lines/s >= 0.6 / (snapshot + write), CPU per line <= 2 x (snapshot + write), emits = lines + 1, last payload = final state; mix: every job end in the job log\n");
  // reference, run, reference, run, …: the loads take turns, each run between two references.
  for (Load& load : loads) load.runs.reserve(static_cast<std::size_t>(runs));
  std::vector<double> before(loads.size());
  for (std::size_t l = 0; l < loads.size(); ++l) before[l] = snapshot_and_write_seconds(loads[l].filler);
  for (int r = 0; r < runs; ++r) {
    for (std::size_t l = 0; l < loads.size(); ++l) {
      Load& load = loads[l];
      Run x = run_lines(fake_node, load, lines, job_log);
      const double after = snapshot_and_write_seconds(load.filler);
      x.ref = (before[l] + after) / 2;
      std::printf("%s run %d: %ld lines in %.2f s: %.0f lines/s, %.1f us CPU per line, %zu emits, snapshot + write %.1f -> %.1f us%s%s%s\n",
                  load.name, r + 1, lines, x.secs, static_cast<double>(lines) / x.secs, x.cpu * 1e6 / static_cast<double>(lines),
                  x.emits, before[l] * 1e6, after * 1e6, x.counted ? "" : " (expected lines + 1)",
                  x.last_is_final ? "" : ", last payload is not the final state",
                  x.logged ? "" : ", the job log misses job ends");
      before[l] = after;
      load.runs.push_back(x);
    }
  }
  std::filesystem::remove_all(home);
  const Verdict plain = judge(loads[0], lines);
  const Verdict mix = judge(loads[1], lines);
  std::printf("%s: plain %.2f x rate, %.2f x CPU; mix %.2f x rate, %.2f x CPU (goals >= 0.60 and <= 2.00)\n",
              plain.ok && mix.ok ? "PASS" : "FALLS SHORT", plain.rate_ratio, plain.cpu_ratio, mix.rate_ratio, mix.cpu_ratio);
  return 0;
}
