// Node program -> reader thread -> channel -> child-event task -> apply_output_line -> snapshot
// -> JSON -> emit, into a handle that counts the emits and keeps the last payload. Two loads:
//   plain: log lines of 120 bytes into the reference-shaped state (300 log lines, 200 jobs);
//   mix:   what a serving node prints, one job start and one end in every ten lines (the ends
//          appended to the job log in a scratch HOME), log lines and job texts with non-ASCII.
// Reference, in the same run and in turn with the runs: as many snapshots + writes of that load's
// state as the run has lines, back to back on one thread, timed by the wall clock and by the
// thread's own CPU clock. A block is as long as a run, so on a crowded machine it gets the share of
// the processors that the run gets; each run is judged against the blocks on either side of it.
// Goal, for each load: lines/s >= 0.6 / (snapshot + write), CPU per line <= 2 x the CPU time of a
// snapshot + write (the same figure on an idle machine; only the CPU clock leaves out the time
// others run); every line and the termination emit once (emits = lines + 1), the last payload is
// the final state, and (mix) every end of a job is in the job log. Each figure is the median of
// the runs' own ratios.
// Prints the figures and a verdict for each load; the last line is "PASS" or "FALLS SHORT".
// usage: bench_supervisor_lines [lines per run] [runs]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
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

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One snapshot + write of a load's state, as emit_node_state does it (the snapshot reused), done
// `count` times back to back: seconds per one by the wall clock and by the thread's CPU clock.
struct Reference {
  double wall = 0, cpu = 0;
};

Reference snapshot_and_write(void (*filler)(node::NodeState&), long count) {
  node::NodeStateCell cell;
  cell.with(filler);
  node::NodeState snap;
  const double cpu0 = thread_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    node::snapshot_node_state(cell, snap);
    std::string json;
    json.reserve(128);
    node::write_node_state(snap, json);
    if (json.empty()) std::abort();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double n = static_cast<double>(count);
  return {wall / n, (thread_cpu_seconds() - cpu0) / n};
}

struct Run {
  double secs = 0, cpu = 0;
  Reference ref;  // the mean of the blocks on either side
  double rate_ratio = 0, cpu_ratio = 0;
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
  // The run ends with the termination's emit, which follows the child's reset; one that never
  // comes is given ten seconds and then counted wrong.
  const std::size_t expected = static_cast<std::size_t>(lines) + 1;
  std::optional<std::chrono::steady_clock::time_point> gone;
  for (;;) {
    if (!gone) {
      std::lock_guard lock(sup->child_lock);
      if (!supervisor::has_running_child(*sup)) gone = std::chrono::steady_clock::now();
    }
    if (gone) {
      std::lock_guard lock(app->mu);
      if (app->count >= expected || std::chrono::steady_clock::now() - *gone > std::chrono::seconds(10)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds() - cpu0;
  std::string final_json;
  node::write_node_state(node::snapshot_node_state(sup->state), final_json);
  std::lock_guard lock(app->mu);
  run.emits = app->count;
  run.counted = app->count == expected;
  run.last_is_final = app->last == final_json;
  if (load.job_ends) run.logged = job_log_lines(job_log) == load.job_ends;
  return run;
}

struct Verdict {
  bool ok;
  double rate_ratio, cpu_ratio;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Verdict judge(const Load& load, long lines) {
  std::vector<double> rate, cpu, per_s, cpu_line, ref_wall, ref_cpu;
  bool right = true;
  for (const Run& x : load.runs) {
    rate.push_back(x.rate_ratio);
    cpu.push_back(x.cpu_ratio);
    per_s.push_back(static_cast<double>(lines) / x.secs);
    cpu_line.push_back(x.cpu / static_cast<double>(lines));
    ref_wall.push_back(x.ref.wall);
    ref_cpu.push_back(x.ref.cpu);
    right = right && x.counted && x.last_is_final && x.logged;
  }
  Verdict v{false, median(rate), median(cpu)};  // goals >= 0.6 and <= 2
  v.ok = right && v.rate_ratio >= 0.6 && v.cpu_ratio <= 2.0;
  std::printf("%s: %s: %.2f x 1/(snapshot + write) in lines/s (goal >= 0.60), %.2f x the CPU of a snapshot + write per line (goal <= 2.00), medians of %zu runs; "
              "runs %.0f lines/s, %.1f us CPU per line; snapshot + write %.1f us, %.1f us CPU (medians)%s\n",
              load.name, v.ok ? "PASS" : "FALLS SHORT", v.rate_ratio, v.cpu_ratio, load.runs.size(), median(per_s), median(cpu_line) * 1e6,
              median(ref_wall) * 1e6, median(ref_cpu) * 1e6, right ? "" : "; emits, last payload or job log wrong");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  if (lines < 1 || runs < 1) {
    std::fprintf(stderr, "usage: bench_supervisor_lines [lines per run] [runs]\n");
    return 2;
  }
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

  std::printf("goal, for each load: lines/s >= 0.6 / (snapshot + write), CPU per line <= 2 x the CPU of a snapshot + write, emits = lines + 1, last payload = final state; mix: every job end in the job log\n");
  std::printf("machine load (1, 5, 15 min): %s", [] {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c + "\n";
  }().c_str());
  // block, run, block, run, …: the loads take turns, each run between two blocks of its own load.
  for (Load& load : loads) load.runs.reserve(static_cast<std::size_t>(runs));
  std::vector<Reference> before(loads.size());
  for (std::size_t l = 0; l < loads.size(); ++l) before[l] = snapshot_and_write(loads[l].filler, lines);
  for (int r = 0; r < runs; ++r) {
    for (std::size_t l = 0; l < loads.size(); ++l) {
      Load& load = loads[l];
      Run x = run_lines(fake_node, load, lines, job_log);
      const Reference after = snapshot_and_write(load.filler, lines);
      x.ref = {(before[l].wall + after.wall) / 2, (before[l].cpu + after.cpu) / 2};
      const double per_s = static_cast<double>(lines) / x.secs;
      const double cpu_line = x.cpu / static_cast<double>(lines);
      x.rate_ratio = per_s * x.ref.wall;
      x.cpu_ratio = cpu_line / x.ref.cpu;
      std::printf("%s run %d: %ld lines in %.2f s: %.0f lines/s = %.2f x, %.1f us CPU per line = %.2f x; %zu emits; snapshot + write %.1f -> %.1f us, CPU %.1f -> %.1f us%s%s%s\n",
                  load.name, r + 1, lines, x.secs, per_s, x.rate_ratio, cpu_line * 1e6, x.cpu_ratio, x.emits, before[l].wall * 1e6,
                  after.wall * 1e6, before[l].cpu * 1e6, after.cpu * 1e6, x.counted ? "" : " (expected lines + 1)",
                  x.last_is_final ? "" : ", last payload is not the final state", x.logged ? "" : ", the job log misses job ends");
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
