// A damaged job-log line: one record whose object holds tens of thousands of distinct unknown keys
// (about 1 MB at 60,000 keys). Start-up reads every line, so the line must read in time
// proportional to its length.
// Reference, measured in the same run: the settings reader on the same bytes (it skips unknown
// members without keeping their keys).
// Goal: reading the line takes at most 5 x the reference, at 15,000 and at 60,000 keys (each key
// kept in a hash set costs a few times its reading; a scan of the keys seen costs thousands).
// Prints the figures; the last line is "PASS" or "FALLS SHORT".
// usage: bench_job_line [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "jobs/job_record.h"

namespace {

using namespace tavo;

std::string damaged_line(int keys) {
  std::string s = "{";
  char member[32];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(member, sizeof member, "\"field-%06d\":0,", i);
    s += member;
  }
  return s + R"("id":"j1","stream":true,"startedMs":7})";
}

double seconds_of(const std::function<void()>& read) {
  const auto t0 = std::chrono::steady_clock::now();
  read();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
  double job, settings, ratio;  // medians: seconds, seconds, job / settings within a round
};

// The two readers take turns, so that a load that comes and goes weighs on both alike.
Figures measure(int rounds, const std::function<void()>& job, const std::function<void()>& settings) {
  std::vector<double> j, s, q;
  for (int r = 0; r < rounds; ++r) {
    s.push_back(seconds_of(settings));
    j.push_back(seconds_of(job));
    q.push_back(j.back() / s.back());
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(j), median(s), median(q)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  std::printf("goal: a job-log line of many distinct unknown keys reads in <= 5 x the settings reader on the same bytes\n");
  bool ok = true;
  std::string verdict;
  for (int keys : {15000, 60000}) {
    const std::string line = damaged_line(keys);
    // Both readers must take the whole line: a fault found early would measure nothing.
    if (!jobs::read_job_line(line) || !config::read_config_text(line).ok()) {
      std::printf("FALLS SHORT: the line of %d keys does not read\n", keys);
      return 0;
    }
    const Figures f = measure(
        rounds, [&] { if (!jobs::read_job_line(line)) std::abort(); },
        [&] { if (!config::read_config_text(line).ok()) std::abort(); });
    const double ratio = f.ratio;
    ok = ok && ratio <= 5.0;
    std::printf("%d keys, %zu bytes: job line %.2f ms, settings reader %.2f ms, median ratio %.2f\n", keys, line.size(),
                f.job * 1e3, f.settings * 1e3, ratio);
    if (!verdict.empty()) verdict += "; ";
    char part[96];
    std::snprintf(part, sizeof part, "%d keys %.2f x", keys, ratio);
    verdict += part;
  }
  std::printf("%s: job line / settings reader: %s (goal <= 5.00)\n", ok ? "PASS" : "FALLS SHORT", verdict.c_str());
  return 0;
}
