/*
 * Tests apply_output_line, which takes one line of node output, appends it to the log tail, and
 * may change the phase, ids, download progress, last error and job records of a NodeState. Most
 * cases are rows of a parameterized table. Each row gives a starting state, lines applied in order
 * at kNow plus their index, and the expected change apart from the tail. The test builds the
 * expected state from the same start and compares whole states. Separate tests cover token counts
 * on completion lines, log tail cleaning and caps, the per-line byte cap and the job list cap.
 */
#include "node/output_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "node/state_printer.h"

namespace tavo::node {
namespace {

using jobs::JobRecord;
// A fixed clock lets onlineSinceMs, startedMs and endedMs be compared exactly, and the added index
// tells apart the times of a row's later lines.
constexpr std::uint64_t kNow = 1'700'000'000'000;  // line i is applied at kNow + i
const std::string kDash = "\xE2\x80\x94";         // U+2014

// Builds a record the way a start line leaves it: end fields and counts unset. The defaults, no
// model and stream true, match a "(stream)" start.
JobRecord running(std::string id, std::uint64_t startedMs, std::optional<std::string> model = std::nullopt,
                  bool stream = true) {
  JobRecord r;
  r.id = std::move(id);
  r.model = std::move(model);
  r.stream = stream;
  r.startedMs = startedMs;
  return r;
}

// Marks a copy of a running record as ended with the given outcome. Token counts and error default
// to unset, as a completion line without a count tail leaves them.
JobRecord finished(JobRecord r, std::uint64_t endedMs, bool ok, std::optional<std::uint64_t> in = std::nullopt,
                   std::optional<std::uint64_t> out = std::nullopt, std::optional<std::string> error = std::nullopt) {
  r.endedMs = endedMs;
  r.ok = ok;
  r.inTok = in;
  r.outTok = out;
  r.error = std::move(error);
  return r;
}

struct ProtocolCase {
  const char* name;
  std::function<void(NodeState&)> given;   // the state before the lines (empty: a fresh state)
  std::vector<std::string> lines;          // applied in order; none ends with CR or LF
  std::function<void(NodeState&)> expect;  // the whole change the lines make, the log tail aside
};

// A no-op used both as a given, meaning start fresh, and as an expect, meaning the lines change
// nothing but the tail.
void none(NodeState&) {}

// Built once on first call and kept for the program's life.
const std::vector<ProtocolCase>& protocol_cases() {
  static const std::vector<ProtocolCase> cases = {
      // 1: serving
      {"serving cuts at machine RAM", none, {"[node] serving  llama-3.1-8b  (machine RAM 32 GB)"},
       [](NodeState& s) { s.model = "llama-3.1-8b"; }},
      {"serving without RAM takes the trimmed rest", none, {"[node] serving \xC2\xA0qwen2.5-7b\xE3\x80\x80"},
       [](NodeState& s) { s.model = "qwen2.5-7b"; }},
      {"serving directly followed by machine RAM gives an empty model",
       [](NodeState& s) { s.model = "old"; }, {"[node] serving  (machine RAM 16 GB)"},
       [](NodeState& s) { s.model = ""; }},
      // 2: wallet
      {"wallet is the trimmed rest", none, {"[node] wallet  7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU "},
       [](NodeState& s) { s.wallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"; }},
      {"wallet of spaces only is empty", [](NodeState& s) { s.wallet = "w"; }, {"[node] wallet    "},
       [](NodeState& s) { s.wallet = ""; }},
      // 3: download
      {"progress", [](NodeState& s) { s.phase = NodePhase::online; }, {"[download] model.gguf: 42%"},
       [](NodeState& s) {
         // A progress line forces the downloading phase from any phase, online here, and stores
         // the file name before the colon with the percent.
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"model.gguf", 42};
       }},
      {"progress above 100 is lowered to 100", none, {"[download]  model.gguf : 250% (3.9 GB of 4.1 GB)"},
       [](NodeState& s) {
         // The name is trimmed around the colon and text after the % is ignored. 250 is accepted
         // and lowered to 100, while the rows below reject 256, 12.5, -1 and an empty number.
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"model.gguf", 100};
       }},
      {"progress without % reads the whole trimmed remainder", none, {"[download] model.gguf:  +7 "},
       [](NodeState& s) {
         // With no % sign, the whole trimmed text after the colon is the number, and a leading +
         // is accepted, so "+7" reads as 7.
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"model.gguf", 7};
       }},
      {"progress 256 is no number and no other form", none, {"[download] model.gguf: 256%"}, none},
      {"progress 12.5 is no number", none, {"[download] model.gguf: 12.5%"}, none},
      {"progress -1 is no number", none, {"[download] model.gguf: -1%"}, none},
      {"progress with an empty number falls through", none, {"[download] model.gguf: %"}, none},
      {"progress is tried before fetching", none, {"[download] fetching model.gguf: 12%"},
       [](NodeState& s) {
         // Progress is matched before fetching, so a fetching line that also carries "name: N%"
         // keeps "fetching" as part of the file name.
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"fetching model.gguf", 12};
       }},
      {"fetching", [](NodeState& s) { s.phase = NodePhase::reconnecting; }, {"[download] fetching  model.gguf "},
       [](NodeState& s) {
         // A fetching line without progress stores the trimmed name with 0 percent and moves
         // reconnecting to downloading.
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"model.gguf", 0};
       }},
      {"resuming cuts at ' at '", [](NodeState& s) { s.download = DownloadProgress{"model.gguf", 60}; },
       {"[download] resuming model.gguf at 1048576 bytes"},
       [](NodeState& s) {
         // Resuming resets the stored 60 to 0 percent, and the name ends before " at ".
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"model.gguf", 0};
       }},
      {"resuming without ' at '", none, {"[download] resuming model.gguf"},
       [](NodeState& s) {
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"model.gguf", 0};
       }},
      {"complete clears the download, phase stays",
       [](NodeState& s) {
         // A completion clears only the download record, and the phase stays at downloading.
         s.phase = NodePhase::downloading;
         s.download = DownloadProgress{"model.gguf", 99};
       },
       {"[download] model.gguf complete"}, [](NodeState& s) { s.download.reset(); }},
      {"a bad progress falls through to complete", [](NodeState& s) { s.download = DownloadProgress{"m", 1}; },
       {"[download] model.gguf: 300% complete"}, [](NodeState& s) { s.download.reset(); }},
      {"already present clears the download", [](NodeState& s) { s.download = DownloadProgress{"m", 1}; },
       {"[download] model.gguf already present"}, [](NodeState& s) { s.download.reset(); }},
      {"already present as the whole rest", [](NodeState& s) { s.download = DownloadProgress{"m", 1}; },
       {"[download] already present"}, [](NodeState& s) { s.download.reset(); }},
      {"a download line of no form", [](NodeState& s) { s.download = DownloadProgress{"m", 1}; },
       {"[download] checking disk space", "[download] completed", "[download] present"}, none},
      // 4, 5: llama, connecting
      {"llama starting from any phase", [](NodeState& s) { s.phase = NodePhase::online; },
       {"[llama] starting llama-server on 127.0.0.1:8080"}, [](NodeState& s) { s.phase = NodePhase::loading_model; }},
      {"connecting", [](NodeState& s) { s.phase = NodePhase::loading_model; },
       {"[ws] connecting to wss://gateway.tavo.example"}, [](NodeState& s) { s.phase = NodePhase::connecting; }},
      {"connecting keeps reconnecting", [](NodeState& s) { s.phase = NodePhase::reconnecting; },
       {"[ws] connecting to wss://gateway.tavo.example"}, none},
      {"connecting keeps online", [](NodeState& s) { s.phase = NodePhase::online; },
       {"[ws] connecting to wss://gateway.tavo.example"}, none},
      // 6: registration
      {"registration with id and model",
       [](NodeState& s) {
         // A refusal left from an earlier attempt, to show that registering clears it.
         s.phase = NodePhase::connecting;
         s.model = "old";
         s.lastError = NodeError{"bond_too_low", "low"};
       },
       {"[ws] registered as  abc  for  llama-3.1-8b " + kDash + " bond 100 TAVO"},
       [](NodeState& s) {
         // The id is the trimmed text between "registered as" and " for ", and the model is the
         // trimmed text up to the em dash. The phase goes online, onlineSinceMs takes the line's
         // time, and lastError is cleared.
         s.nodeId = "abc";
         s.model = "llama-3.1-8b";
         s.phase = NodePhase::online;
         s.onlineSinceMs = kNow;
         s.lastError.reset();
       }},
      {"registration without ' for ' keeps id and model",
       [](NodeState& s) {
         s.nodeId = "old";
         s.model = "m";
         s.lastError = NodeError{"fatal", "x"};
       },
       {"[ws] registered as abc"},
       [](NodeState& s) {
         // Without " for " the id and model keep their old values, yet the phase, time and error
         // still change.
         s.phase = NodePhase::online;
         s.onlineSinceMs = kNow;
         s.lastError.reset();
       }},
      {"registration with an empty model keeps the model; the id may be empty",
       [](NodeState& s) {
         s.nodeId = "old";
         s.model = "m";
       },
       {"[ws] registered as  for  " + kDash + " x"},
       [](NodeState& s) {
         // The empty text between "as" and "for" is stored as an empty id, while an empty model
         // leaves the old model in place.
         s.nodeId = "";
         s.phase = NodePhase::online;
         s.onlineSinceMs = kNow;
       }},
      {"registration dash is the em dash only", none, {"[ws] registered as a for m1 - x \xE2\x80\x93 y"},
       [](NodeState& s) {
         // Only the em dash ends the model, so a hyphen and the other multi-byte sequence stay
         // part of the model text.
         s.nodeId = "a";
         s.model = "m1 - x \xE2\x80\x93 y";
         s.phase = NodePhase::online;
         s.onlineSinceMs = kNow;
       }},
      {"registration while online moves onlineSinceMs",
       [](NodeState& s) {
         // Each registration sets onlineSinceMs to its own line's time, so two lines leave kNow +
         // 1.
         s.phase = NodePhase::online;
         s.onlineSinceMs = 5;
       },
       {"[ws] registered as a", "[ws] registered as a"}, [](NodeState& s) { s.onlineSinceMs = kNow + 1; }},
      {"registered without its trailing space is no registration", none, {"[ws] registered"}, none},
      // 7: disconnected
      {"disconnected",
       [](NodeState& s) {
         s.phase = NodePhase::online;
         s.onlineSinceMs = 5;
       },
       {"[ws] disconnected; reconnecting in 5s"},
       [](NodeState& s) {
         // A disconnect moves the phase to reconnecting and clears onlineSinceMs, so the online
         // time restarts at the next registration.
         s.phase = NodePhase::reconnecting;
         s.onlineSinceMs.reset();
       }},
      {"disconnected exactly", [](NodeState& s) { s.phase = NodePhase::downloading; },
       {"[ws] disconnected; reconnecting"}, [](NodeState& s) { s.phase = NodePhase::reconnecting; }},
      // 8: refusal
      {"refusal with a code", [](NodeState& s) { s.phase = NodePhase::online; },
       {"[ws] gateway refused:  bond_too_low " + kDash + "  bond below the minimum "},
       [](NodeState& s) { s.lastError = NodeError{"bond_too_low", "bond below the minimum"}; }},
      {"refusal without ' — ' is refused", none, {"[ws] gateway refused:  bad_wallet " + kDash + "no space "},
       [](NodeState& s) { s.lastError = NodeError{"refused", "bad_wallet " + kDash + "no space"}; }},
      {"refusal splits at the first delimiter", none,
       {"[ws] gateway refused: a " + kDash + " b " + kDash + " c"},
       [](NodeState& s) { s.lastError = NodeError{"a", "b " + kDash + " c"}; }},
      // 9: jobs
      {"stream start", [](NodeState& s) { s.model = "m"; }, {"[job] j1 (stream)"},
       [](NodeState& s) {
         // A start line counts one session request and pushes a running record to the front with
         // the state's current model. The "(stream)" tag sets stream true.
         s.sessionRequests = 1;
         s.jobs.push_front(running("j1", kNow, "m"));
       }},
      {"json start without a model", [](NodeState& s) { s.sessionRequests = 4; }, {"[job] j1 (json)"},
       [](NodeState& s) {
         // sessionRequests is incremented from its current value. "(json)" records stream false,
         // and an unset model stays unset.
         s.sessionRequests = 5;
         s.jobs.push_front(running("j1", kNow, std::nullopt, false));
       }},
      {"two starts, one completion: the newer completes", none,
       {"[job] j1 (stream)", "[job] j1 (stream)", "[job] j1 completed in 1.2s (in 12 out 345 tok)"},
       [](NodeState& s) {
         // Starts are not merged by id, so two j1 records exist, and the completion finishes the
         // front, newest one at its own line's time. Finished records are also queued in
         // unsavedJobs, but running ones are not.
         s.sessionRequests = 2;
         s.jobs = {finished(running("j1", kNow + 1), kNow + 2, true, 12, 345), running("j1", kNow)};
         s.unsavedJobs = {s.jobs.front()};
       }},
      {"completion of an id that does not run creates a finished record", [](NodeState& s) { s.model = "m"; },
       {"[job] j9 completed in 3s"},
       [](NodeState& s) {
         // A completion with no running record of that id creates one already finished. It starts
         // and ends at the line's time, has stream false and takes the state's model.
         s.jobs = {finished(running("j9", kNow, "m", false), kNow, true)};
         s.unsavedJobs = {s.jobs.front()};
       }},
      {"a second end line creates a new record", none,
       {"[job] j1 (json)", "[job] j1 failed: timeout", "[job] j1 completed in 1s"},
       [](NodeState& s) {
         s.sessionRequests = 1;
         // The failure ends the only running j1, so the later completion finds none running and
         // creates a new record. unsavedJobs lists the records in the order they ended, while jobs
         // holds them newest first.
         JobRecord failed = finished(running("j1", kNow, std::nullopt, false), kNow + 1, false, {}, {}, "timeout");
         JobRecord again = finished(running("j1", kNow + 2, std::nullopt, false), kNow + 2, true);
         s.jobs = {again, failed};
         s.unsavedJobs = {failed, again};
       }},
      {"failed with nothing after it has an empty error", none, {"[job] j1 (stream)", "[job] j1 failed: "},
       [](NodeState& s) {
         s.sessionRequests = 1;
         // Nothing after "failed: " gives an empty error string, not an unset one.
         s.jobs = {finished(running("j1", kNow), kNow + 1, false, {}, {}, "")};
         s.unsavedJobs = {s.jobs.front()};
       }},
      {"failed error is trimmed", none, {"[job] j1 failed:   out of memory \t"},
       [](NodeState& s) {
         // A failure with no running record also creates a finished record, and sessionRequests
         // stays 0 because only start lines count.
         s.jobs = {finished(running("j1", kNow, std::nullopt, false), kNow, false, {}, {}, "out of memory")};
         s.unsavedJobs = {s.jobs.front()};
       }},
      {"the id is trimmed of other white space", none, {"[job] \tj1\xC2\xA0 (json)"},
       [](NodeState& s) {
         // The white space around the id, including the multi-byte kind here, is trimmed. Yet the
         // next row shows that two plain spaces before the tag are not accepted.
         s.sessionRequests = 1;
         s.jobs = {running("j1", kNow, std::nullopt, false)};
       }},
      {"job lines of no form change nothing", none,
       {"[job] j1 (stream) ", "[job] j1", "[job]  (stream)", "[job] j1  (json)", "[job] j1 started", "[job] "}, none},
      {"a job line is never a shutdown", [](NodeState& s) { s.phase = NodePhase::online; },
       {"[job] j1 [node] shutting down"}, none},
      // 10, 11
      {"fatal keeps the phase", [](NodeState& s) { s.phase = NodePhase::loading_model; },
       {"[node] fatal:  keypair unreadable "}, [](NodeState& s) { s.lastError = NodeError{"fatal", "keypair unreadable"}; }},
      {"shutting down anywhere in a line", [](NodeState& s) { s.phase = NodePhase::online; },
       {"2024-05-01 [node] shutting down (SIGTERM)"}, [](NodeState& s) { s.phase = NodePhase::stopping; }},
      {"an earlier prefix wins over shutting down", none, {"[node] wallet w [node] shutting down"},
       [](NodeState& s) { s.wallet = "w [node] shutting down"; }},
      {"the system's own lines only enter the tail", [](NodeState& s) { s.phase = NodePhase::error; },
       {"[app] unexpected exit " + kDash + " restarting in 5s (attempt 1/3)", "[app] restart failed: x"}, none},
      {"prefixes compare at the start, byte for byte", none,
       {" [node] wallet w", "[WS] registered as a", "[node] Serving m", "", "[llama]starting x"}, none},
  };
  return cases;
}

class Protocol : public ::testing::TestWithParam<ProtocolCase> {};

// The expected state is the start after the row's change, plus every line appended to the tail.
// Any change a row does not list makes it fail.
TEST_P(Protocol, AppliesTheRowThatMatchesFirst) {
  const ProtocolCase& c = GetParam();
  NodeState state;
  // An entry already in the tail shows that lines are appended to it rather than replacing it.
  state.logTail = {"earlier line"};
  if (c.given) c.given(state);
  NodeState expected = state;
  c.expect(expected);
  for (const auto& line : c.lines) expected.logTail.push_back(line);

  // Line i is applied at kNow + i, which is how rows refer to the times of their later lines.
  for (std::size_t i = 0; i < c.lines.size(); ++i) apply_output_line(state, c.lines[i], kNow + i);
  EXPECT_EQ(state, expected);
}

// Row descriptions become test names, with each non-alphanumeric byte replaced by an underscore.
INSTANTIATE_TEST_SUITE_P(Rows, Protocol, ::testing::ValuesIn(protocol_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

struct TokenCase {
  std::string tail;  // after "[job] j1 completed in 2.5s"
  std::optional<std::uint64_t> in, out;
};

// A completion line may end with "(in N out M tok)", read as exactly five words separated by any
// white space. Parentheses may be missing or repeated at the ends. An extra word, a missing or
// changed word, or any text before the group leaves both counts unset, while one bad number leaves
// only that count unset. The job is recorded as ok in every case.
TEST(TokenCounts, ReadExactlyFiveWords) {
  constexpr auto none = std::nullopt;
  // Counts are unsigned 64-bit: 18446744073709551615 fits, one more is dropped, and -3 or x is
  // rejected, while a leading + is allowed.
  const std::vector<TokenCase> cases = {
      {" (in 12 out 345 tok)", 12, 345},
      {" (in 12 out 345 tok)))", 12, 345},
      {" (in 12 out 345 tok", 12, 345},
      {" (in\t12 \xC2\xA0 out\xE2\x80\x83" "345   tok)", 12, 345},
      {" (in +12 out 345 tok)", 12, 345},
      {" (in 0 out 18446744073709551615 tok)", 0, 18446744073709551615u},
      {" (in 18446744073709551616 out 1 tok)", none, 1},
      {" (in x out 345 tok)", none, 345},
      {" (in 12 out -3 tok)", 12, none},
      {" (in 12 out 345 tok) extra", none, none},
      {" (in 12 out 345)", none, none},
      {" (in 12 out 345 tok more)", none, none},
      {" (IN 12 out 345 tok)", none, none},
      {" (in 12 out 345 tokens)", none, none},
      {" (a) (in 1 out 2 tok)", none, none},
      {"", none, none},
  };
  for (const auto& c : cases) {
    NodeState state;
    apply_output_line(state, "[job] j1 completed in 2.5s" + c.tail, kNow);
    ASSERT_EQ(state.jobs.size(), 1u) << c.tail;
    EXPECT_EQ(state.jobs[0].inTok, c.in) << c.tail;
    EXPECT_EQ(state.jobs[0].outTok, c.out) << c.tail;
    EXPECT_EQ(state.jobs[0].ok, true) << c.tail;
  }
}

// Only CR and LF at the end are stripped, in any mix and number. A CR inside the line and trailing
// spaces or tabs stay. The protocol reads the stripped text too, so a wallet line ending in two
// CRLFs stores "abc".
TEST(LogTail, CleansOnlyTrailingLineEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x\r\n", "x"},          {"x\n\r\n\r", "x"}, {"x  \r\n", "x  "}, {"\r\n", ""},
      {"", ""},                {"  lead", "  lead"}, {"a\rb\n", "a\rb"}, {"\ta\t", "\ta\t"},
  };
  for (const auto& [line, cleaned] : cases) {
    NodeState state;
    apply_output_line(state, line, kNow);
    EXPECT_EQ(state.logTail, std::deque<std::string>{cleaned}) << line;
  }
  NodeState state;
  apply_output_line(state, "[node] wallet abc\r\n\r\n", kNow);
  EXPECT_EQ(state.wallet, "abc");
}

TEST(LogTail, KeepsTheLast300Lines) {
  NodeState state;
  for (int i = 1; i <= 301; ++i) apply_output_line(state, "line " + std::to_string(i), kNow);
  ASSERT_EQ(state.logTail.size(), LOG_TAIL_LIMIT);
  EXPECT_EQ(state.logTail.front(), "line 2");
  EXPECT_EQ(state.logTail.back(), "line 301");
}

// Each tail entry keeps at most 64 KiB (65536 bytes), cutting before any UTF-8 character that
// would cross the limit. For example, 65534 'a' plus a three-byte character would end at 65537, so
// only the 65534 bytes are kept. With 65533 'a' the character ends exactly at 65536 and is kept,
// and the following 'z' is cut.
TEST(LogTail, ALineKeepsItsFirst64KiBCutBeforeASplitCharacter) {
  const std::string k64(64 * 1024, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string line, kept;
  };
  const Case cases[] = {
      {k64, k64},
      {k64 + "b\n", k64},
      {std::string(10'000'000, 'a'), k64},
      {k64.substr(2) + euro, k64.substr(2)},         // the character would end past the limit
      {k64.substr(3) + euro + "z", k64.substr(3) + euro},  // it ends at the limit
  };
  for (const auto& c : cases) {
    NodeState state;
    apply_output_line(state, c.line, kNow);
    ASSERT_EQ(state.logTail.size(), 1u);
    EXPECT_EQ(state.logTail.back().size(), c.kept.size()) << c.line.size();
    // The strings are compared with == inside EXPECT_TRUE, so a failure does not print the two
    // very long strings.
    EXPECT_TRUE(state.logTail.back() == c.kept) << c.line.size();
  }
  NodeState state;  // the protocol still reads a capped line's prefix
  apply_output_line(state, "[node] wallet abc " + std::string(100'000, 'x'), kNow);
  // The wallet comes from the capped 65536 bytes minus the 14-byte prefix: 65522 bytes, which are
  // "abc " followed by x's.
  EXPECT_EQ(state.wallet->size(), 64u * 1024 - std::string("[node] wallet ").size());
}

// The list holds RECENT_JOBS_LIMIT, 200, records newest first. A new start goes to the front and
// the oldest leaves the back, so old199 is dropped and old198 becomes last.
TEST(Jobs, AreCutTo200NewestFirst) {
  NodeState state;
  for (int i = 0; i < 200; ++i) state.jobs.push_back(running("old" + std::to_string(i), 1));
  apply_output_line(state, "[job] new (stream)", kNow);
  ASSERT_EQ(state.jobs.size(), jobs::RECENT_JOBS_LIMIT);
  EXPECT_EQ(state.jobs.front().id, "new");
  EXPECT_EQ(state.jobs.back().id, "old198");

  // A completion whose start left the 200 creates a record and drops the oldest again.
  apply_output_line(state, "[job] old199 completed in 1s", kNow + 1);
  ASSERT_EQ(state.jobs.size(), jobs::RECENT_JOBS_LIMIT);
  // The created record has stream false and no model because the state has none, and it starts and
  // ends at the completion's time.
  EXPECT_EQ(state.jobs.front(), finished(running("old199", kNow + 1, std::nullopt, false), kNow + 1, true));
  EXPECT_EQ(state.jobs.back().id, "old197");
  // Only the completion is queued for saving, because the start line queues nothing.
  EXPECT_EQ(state.unsavedJobs.size(), 1u);
}

}  // namespace
}  // namespace tavo::node
