// Any bytes as output lines leave a consistent state: tail and jobs within their caps, each tail
// line the start of its line within the line limit, a percentage of at most 100, finished records
// complete, and the state still writes as JSON.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "node/node_state.h"
#include "node/output_line.h"

using tavo::node::NodeState;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Close to both caps, with running and finished records, so a few lines cross them.
const NodeState& start_state() {
  static const NodeState s = [] {
    NodeState s;
    for (int i = 0; i < 299; ++i) tavo::node::apply_output_line(s, "line " + std::to_string(i), 1);
    for (int i = 0; i < 199; ++i)
      tavo::node::apply_output_line(s, "[job] j" + std::to_string(i % 7) + (i % 3 ? " (stream)" : " failed: x"), 2);
    s.unsavedJobs.clear();
    return s;
  }();
  return s;
}

std::string_view cleaned(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A first byte of 0xFF makes the first line long enough to cross the log tail's line limit.
  std::string long_input;
  if (size > 1 && data[0] == 0xFF) {
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view first = rest.substr(0, rest.find('\n'));
    while (long_input.size() <= tavo::node::LOG_LINE_LIMIT) long_input.append(first.empty() ? "x" : first);
    long_input.append(rest.substr(first.size()));
  }
  const std::string_view input = long_input.empty() ? std::string_view(reinterpret_cast<const char*>(data), size)
                                                    : std::string_view(long_input);
  static NodeState s;
  s = start_state();  // assignment into kept storage: most inputs are a few short lines
  std::uint64_t now = 1'700'000'000'000;
  std::size_t start = 0;
  while (start < input.size()) {
    // Lines arrive with their terminator, as the reader threads deliver them.
    std::size_t end = input.find('\n', start);
    end = end == std::string_view::npos ? input.size() : end + 1;
    const std::string_view line = input.substr(start, end - start);
    start = end;

    const std::uint64_t requests = s.sessionRequests;
    tavo::node::apply_output_line(s, line, now++);
    check(s.logTail.size() <= tavo::node::LOG_TAIL_LIMIT);
    // The tail keeps the line's start, short of the limit only by a character that would not fit.
    const std::string_view whole = cleaned(line), tail = s.logTail.back();
    check(whole.starts_with(tail) && tail.size() <= tavo::node::LOG_LINE_LIMIT);
    check(tail.size() + 3 >= std::min(whole.size(), tavo::node::LOG_LINE_LIMIT));
    check(s.jobs.size() <= tavo::jobs::RECENT_JOBS_LIMIT);
    check(!s.download || s.download->pct <= 100);
    check(s.sessionRequests - requests <= 1);
    check(s.unsavedJobs.size() <= 1);
    for (const auto& job : s.unsavedJobs) check(job.ok.has_value() && job.endedMs.has_value());
    check(s.jobs.front().ok.has_value() == s.jobs.front().endedMs.has_value() && !s.jobs.front().id.empty());
    s.unsavedJobs.clear();
  }
  for (const auto& job : s.jobs) check(job.ok.has_value() == job.endedMs.has_value() && !job.id.empty());
  std::string json;
  tavo::node::write_node_state(s, json);
  if (tavo::base::is_valid_utf8(input)) {
    const auto v = nlohmann::json::parse(json);
    check(v["logTail"].size() == s.logTail.size());
    check(v["jobs"].size() == s.jobs.size());
  }
  s = start_state();  // frees within this input what it allocated, so no leak scan is triggered
  return 0;
}
