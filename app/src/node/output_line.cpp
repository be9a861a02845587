/*
 * Parses each output line of the node program and folds it into a NodeState. apply_output_line
 * trims the line end and stores it in the log tail. It then picks the first fixed prefix the line
 * starts with and hands the rest to a helper for downloads, registration, refusals or jobs. Job
 * starts become running records at the front of `jobs`; finish_job completes them and queues each
 * finished record in `unsavedJobs` for the caller to drain.
 */
#include "node/output_line.h"

#include <algorithm>

#include "base/decimal.h"
#include "base/text.h"

namespace tavo::node {
namespace {

using namespace std::string_view_literals;
using jobs::JobRecord;
using jobs::RECENT_JOBS_LIMIT;
using base::trim_white_space;
using base::white_space_at;

// The node program's fixed output: these prefixes, delimiters and forms are what it prints and all
// the system relies on while it runs. Compared byte for byte; the dashes are U+2014 (E2 80 94).
constexpr auto kServing = "[node] serving "sv;
constexpr auto kMachineRam = " (machine RAM"sv;
constexpr auto kWallet = "[node] wallet "sv;
constexpr auto kDownload = "[download] "sv;
constexpr auto kLlamaStarting = "[llama] starting "sv;
constexpr auto kConnecting = "[ws] connecting to "sv;
constexpr auto kRegistered = "[ws] registered as "sv;
constexpr auto kDisconnected = "[ws] disconnected; reconnecting"sv;
constexpr auto kRefused = "[ws] gateway refused: "sv;
constexpr auto kJob = "[job] "sv;
constexpr auto kFatal = "[node] fatal: "sv;
constexpr auto kShuttingDown = "[node] shutting down"sv;
constexpr auto kFor = " for "sv;
constexpr auto kSpaceDash = " \xE2\x80\x94"sv;           // registration: " —"
constexpr auto kSpaceDashSpace = " \xE2\x80\x94 "sv;     // refusal: " — "
constexpr auto kFetching = "fetching "sv;
constexpr auto kResuming = "resuming "sv;
constexpr auto kAt = " at "sv;
constexpr auto kComplete = " complete"sv;
constexpr auto kAlreadyPresent = "already present"sv;
constexpr auto kStream = "(stream)"sv;
constexpr auto kJson = "(json)"sv;
constexpr auto kCompletedIn = "completed in "sv;
constexpr auto kFailed = "failed: "sv;

// Assumes `s` starts with `prefix`; each caller checks that first.
std::string_view after(std::string_view s, std::string_view prefix) { return s.substr(prefix.size()); }

// The text before the first `delim`, or all of it.
std::string_view up_to(std::string_view s, std::string_view delim) {
  const auto at = s.find(delim);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

void apply_download(NodeState& s, std::string_view rest) {
  // The progress form "name: N%": for "model.bin: 42%" the file is "model.bin" and pct is 42. A
  // number read_decimal accepts under its bound of 255 is clamped to 100, so 150% shows 100.
  if (const auto colon = rest.find(": "); colon != std::string_view::npos) {
    const std::string_view number = trim_white_space(up_to(rest.substr(colon + 2), "%"sv));
    if (auto pct = base::read_decimal(number, 255)) {
      s.phase = NodePhase::downloading;
      s.download = DownloadProgress{std::string(trim_white_space(rest.substr(0, colon))),
                                    static_cast<std::uint8_t>(std::min<std::uint64_t>(*pct, 100))};
      return;
    }
  }
  // Without a readable percentage the keyword forms apply. Fetching and resuming restart the bar
  // at 0, and "resuming x at 512" keeps only "x".
  if (rest.starts_with(kFetching)) {
    s.phase = NodePhase::downloading;
    s.download = DownloadProgress{std::string(trim_white_space(after(rest, kFetching))), 0};
  } else if (rest.starts_with(kResuming)) {
    s.phase = NodePhase::downloading;
    s.download = DownloadProgress{std::string(trim_white_space(up_to(after(rest, kResuming), kAt))), 0};
  } else if (rest.find(kComplete) != std::string_view::npos || rest.ends_with(kAlreadyPresent)) {
    // A finished or skipped download only drops the bar; the phase stays as it was until a later
    // line moves it.
    s.download.reset();
  }
}

void apply_registration(NodeState& s, std::string_view rest, std::uint64_t nowMs) {
  // For "abc for m1 — rest" the id is "abc" and the model "m1". Without " for " both keep their
  // values, and an empty model never overwrites a known one.
  if (const auto at = rest.find(kFor); at != std::string_view::npos) {
    s.nodeId = std::string(trim_white_space(rest.substr(0, at)));
    const std::string_view model = trim_white_space(up_to(rest.substr(at + kFor.size()), kSpaceDash));
    if (!model.empty()) s.model = std::string(model);
  }
  // Registration always means online from now, and it clears the previous error whatever the text
  // held.
  s.phase = NodePhase::online;
  s.onlineSinceMs = nowMs;
  s.lastError.reset();
}

void apply_refusal(NodeState& s, std::string_view rest) {
  if (const auto at = rest.find(kSpaceDashSpace); at != std::string_view::npos) {
    // Splits at the first spaced dash into code and message; a refusal without one gets the code
    // "refused" and the whole text as its message.
    s.lastError = NodeError{std::string(trim_white_space(rest.substr(0, at))),
                            std::string(trim_white_space(rest.substr(at + kSpaceDashSpace.size())))};
  } else {
    s.lastError = NodeError{"refused", std::string(trim_white_space(rest))};
  }
}

struct TokenCounts {
  std::optional<std::uint64_t> in, out;
};

// "... (in N out M tok)": exactly the five words, each count on its own.
TokenCounts token_counts(std::string_view tail) {
  // Reads from the first '(' on and drops trailing ')'; with no '(' the text is empty and both
  // counts stay unset.
  const auto open = tail.find('(');
  std::string_view t = open == std::string_view::npos ? std::string_view{} : tail.substr(open + 1);
  while (!t.empty() && t.back() == ')') t.remove_suffix(1);
  std::string_view words[5];
  std::size_t count = 0, i = 0;
  while (i < t.size()) {
    if (const auto w = white_space_at(t, i)) {
      i += w;
      continue;
    }
    const std::size_t start = i;
    while (i < t.size() && white_space_at(t, i) == 0) ++i;
    // A sixth word rejects the line, so "(in 5 out 7 tok extra)" yields no counts.
    if (count == 5) return {};
    words[count++] = t.substr(start, i - start);
  }
  if (count != 5 || words[0] != "in"sv || words[2] != "out"sv || words[4] != "tok"sv) return {};
  constexpr auto kMax = ~std::uint64_t{0};
  // For "completed in 3s (in 12 out 34 tok)" the words are in, 12, out, 34 and tok, giving 12 and
  // 34. Each count is whatever read_decimal yields for its word.
  return {base::read_decimal(words[1], kMax), base::read_decimal(words[3], kMax)};
}

void push_front_job(NodeState& s, JobRecord record) {
  // Newest first; once the limit is passed, the oldest records fall off the back.
  s.jobs.push_front(std::move(record));
  while (s.jobs.size() > RECENT_JOBS_LIMIT) s.jobs.pop_back();
}

void apply_job(NodeState& s, std::string_view rest, std::uint64_t nowMs) {
  // The id runs to the first space; a line with no space or an empty id changes nothing.
  const auto space = rest.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view id = trim_white_space(rest.substr(0, space));
  if (id.empty()) return;
  const std::string_view tail = rest.substr(space + 1);
  // Only the exact tails "(stream)" and "(json)" start a job. The start counts as a session
  // request and takes the current model.
  if (tail == kStream || tail == kJson) {
    s.sessionRequests += 1;
    JobRecord record;
    record.id = std::string(id);
    record.model = s.model;
    record.stream = tail == kStream;
    record.startedMs = nowMs;
    push_front_job(s, std::move(record));
  } else if (tail.starts_with(kCompletedIn)) {
    const TokenCounts tokens = token_counts(tail);
    finish_job(s, id, nowMs, true, tokens.in, tokens.out, std::nullopt);
  } else if (tail.starts_with(kFailed)) {
    finish_job(s, id, nowMs, false, std::nullopt, std::nullopt, std::string(trim_white_space(after(tail, kFailed))));
  }
}

void append_to_tail(std::deque<std::string>& tail, std::string_view line) {
  if (line.size() > LOG_LINE_LIMIT) {
    // Backs off at most three bytes from the limit while the byte at the cut is a UTF-8
    // continuation byte, so a multi-byte character is not split.
    std::size_t cut = LOG_LINE_LIMIT;
    while (cut > 0 && LOG_LINE_LIMIT - cut < 3 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut);
  }
  if (tail.size() >= LOG_TAIL_LIMIT) {
    // Reuse the oldest line's buffer: a full tail then costs no allocation per line.
    std::string reused = std::move(tail.front());
    tail.pop_front();
    while (tail.size() >= LOG_TAIL_LIMIT) tail.pop_front();
    reused.assign(line);
    tail.push_back(std::move(reused));
  } else {
    tail.emplace_back(line);
  }
}

}  // namespace

void finish_job(NodeState& s, std::string_view id, std::uint64_t nowMs, bool ok, std::optional<std::uint64_t> inTok,
                std::optional<std::uint64_t> outTok, std::optional<std::string> error) {
  // Length and last byte first: ids of one node program tend to share long prefixes.
  const auto same_id = [id](const std::string& other) {
    // Compares size and last byte before the full bytes; an empty id skips the last-byte test.
    return other.size() == id.size() && (id.empty() || other.back() == id.back()) && std::string_view(other) == id;
  };
  // The front of `jobs` is the newest, so the first running match is the most recent start with
  // this id.
  for (JobRecord& job : s.jobs) {
    if (job.running() && same_id(job.id)) {
      job.endedMs = nowMs;
      job.ok = ok;
      job.inTok = inTok;
      job.outTok = outTok;
      job.error = std::move(error);
      // The copy in unsavedJobs is for the caller to drain; the record in `jobs` stays for the
      // state.
      s.unsavedJobs.push_back(job);
      return;
    }
  }
  // The start was never seen, already finished, or has left the recent jobs.
  JobRecord record;
  record.id = std::string(id);
  record.model = s.model;
  // A job finished without a seen start gets equal start and end times.
  record.startedMs = nowMs;
  record.endedMs = nowMs;
  record.ok = ok;
  record.inTok = inTok;
  record.outTok = outTok;
  record.error = std::move(error);
  s.unsavedJobs.push_back(record);
  push_front_job(s, std::move(record));
}

void apply_output_line(NodeState& s, std::string_view line, std::uint64_t nowMs) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  append_to_tail(s.logTail, line);
  line = s.logTail.back();  // our own copy from here on, whatever the caller's buffer aliases

  // First matching row decides, even when its effect changes nothing.
  if (line.starts_with(kServing)) {
    s.model = std::string(trim_white_space(up_to(after(line, kServing), kMachineRam)));
  } else if (line.starts_with(kWallet)) {
    s.wallet = std::string(trim_white_space(after(line, kWallet)));
  } else if (line.starts_with(kDownload)) {
    apply_download(s, after(line, kDownload));
  } else if (line.starts_with(kLlamaStarting)) {
    s.phase = NodePhase::loading_model;
  } else if (line.starts_with(kConnecting)) {
    // A connect attempt does not replace online or reconnecting.
    if (s.phase != NodePhase::online && s.phase != NodePhase::reconnecting) s.phase = NodePhase::connecting;
  } else if (line.starts_with(kRegistered)) {
    apply_registration(s, after(line, kRegistered), nowMs);
  } else if (line.starts_with(kDisconnected)) {
    s.phase = NodePhase::reconnecting;
    s.onlineSinceMs.reset();
  } else if (line.starts_with(kRefused)) {
    apply_refusal(s, after(line, kRefused));
  } else if (line.starts_with(kJob)) {
    apply_job(s, after(line, kJob), nowMs);
  } else if (line.starts_with(kFatal)) {
    s.lastError = NodeError{"fatal", std::string(trim_white_space(after(line, kFatal)))};
  } else if (line.find(kShuttingDown) != std::string_view::npos) {
    s.phase = NodePhase::stopping;
  }
}

}  // namespace tavo::node
