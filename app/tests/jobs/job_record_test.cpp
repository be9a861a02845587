/*
 * Checks the one-line JSON form of a JobRecord: write_job_record's exact output, how
 * split_job_log_lines cuts text at LF and CRLF, which lines read_job_line accepts or rejects, and
 * how read_job_history combines the two over a whole text, including a write-then-read round trip.
 * gtest finds PrintTo in the jobs namespace through argument-dependent lookup, so a failing
 * comparison shows each record as its JSON line. Each test runs a table of inputs and expected
 * results in a loop, streaming the input on failure so the case can be told apart.
 */
#include "jobs/job_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo::jobs {

// Failures show records as their JSON lines.
inline void PrintTo(const JobRecord& r, std::ostream* os) {
  std::string json;
  write_job_record(r, json);
  *os << json;
}

namespace {

// The "prefix:" start shows that write_job_record appends to what the string already holds instead
// of replacing it.
std::string json_of(const JobRecord& r) {
  std::string out = "prefix:";
  write_job_record(r, out);
  return out;
}

// `n` distinct unknown members, each with a comma after it: "k0":0,"k1":0,...
std::string unknown_members(int n) {
  std::string s;
  // For example unknown_members(2) is "\"k0\":0,\"k1\":0,"; the trailing comma lets a known member
  // follow directly.
  for (int i = 0; i < n; ++i) s += "\"k" + std::to_string(i) + "\":0,";
  return s;
}

TEST(WriteJobRecord, EveryKeyInOrderAppended) {
  const std::vector<std::pair<JobRecord, std::string>> cases = {
      {JobRecord{"j1", std::nullopt, true, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"(prefix:{"id":"j1","model":null,"stream":true,"startedMs":5,"endedMs":null,"ok":null,"inTok":null,"outTok":null,"error":null})"},
      {JobRecord{"j2", "llama-3.1-8b", false, 0, 18446744073709551615u, true, 12, 0, std::nullopt},
       R"(prefix:{"id":"j2","model":"llama-3.1-8b","stream":false,"startedMs":0,"endedMs":18446744073709551615,"ok":true,"inTok":12,"outTok":0,"error":null})"},
      {JobRecord{"a\"b\\c", "\xC3\xA9\x7f", false, 1, 2, false, std::nullopt, std::nullopt, "line\nnext\x01"},
       R"(prefix:{"id":"a\"b\\c","model":")" "\xC3\xA9\x7f"
       R"(","stream":false,"startedMs":1,"endedMs":2,"ok":false,"inTok":null,"outTok":null,"error":"line\nnext\u0001"})"},
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(json_of(record), text);
}

TEST(SplitJobLogLines, LineFeedsAndCarriageReturns) {
  using V = std::vector<std::string_view>;
  // A trailing line feed ends a line without adding an empty one, and a lone "\n" is one empty
  // line; only a CR directly before LF is stripped, so "a\rb\r\r\n\r" keeps "a\rb\r" (one CR
  // removed) and a final "\r" with no LF.
  const std::vector<std::pair<std::string, V>> cases = {
      {"", V{}},
      {"\n", V{""}},
      {"a", V{"a"}},
      {"a\n", V{"a"}},
      {"a\nb", V{"a", "b"}},
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\n\n\nb\n", V{"a", "", "", "b"}},
      {"a\rb\r\r\n\r", V{"a\rb\r", "\r"}},
      {"\r\n\r\n", V{"", ""}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_job_log_lines(text), lines) << text;
}

TEST(ReadJobLine, GoodLines) {
  // minimal holds only the required id, stream and startedMs.
  const JobRecord minimal{"j1", std::nullopt, true, 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt};
  JobRecord full{"j1", "m", true, 7, 9, false, 1, 2, "oops"};
  const std::vector<std::pair<std::string, JobRecord>> cases = {
      {R"({"id":"j1","stream":true,"startedMs":7})", minimal},
      {R"({"id":"j1","model":null,"stream":true,"startedMs":7,"endedMs":null,"ok":null,"inTok":null,"outTok":null,"error":null})",
       minimal},
      {R"({"error":"oops","outTok":2,"inTok":1,"ok":false,"endedMs":9,"startedMs":7,"stream":true,"model":"m","id":"j1"})",
       full},
      {" \t\r{ \"id\" : \"j1\" , \"stream\" : true , \"startedMs\" : 7 }\r\n \t", minimal},
      {R"({"id":"j1","stream":true,"startedMs":7,"extra":{"deep":[1,2,{"x":null}]},"n":-1.5})", minimal},
      {R"({"id":"j\u0031","stream":true,"startedMs":7})", minimal},
      // Unknown keys are ignored whatever their value: the settings' limits on skipped values
      // (nesting, surrogates, number range) do not reach job lines.
      {R"({"id":"j1","stream":true,"startedMs":7,"x":1e400,"y":"\udc00","z":-1e99999})", minimal},
      {R"({"id":"j1","stream":true,"startedMs":7,"deep":)" + std::string(300, '[') + std::string(300, ']') + "}", minimal},
      {"{" + unknown_members(20000) + R"("id":"j1","stream":true,"startedMs":7})", minimal},
      {R"({"id":"j1","stream":true,"startedMs":7,"endedMs":-0})",
       JobRecord{"j1", std::nullopt, true, 7, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& [line, record] : cases) {
    auto got = read_job_line(line);
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(*got, record) << line;
  }
  // The largest u64 start and an empty id are accepted, and an inTok of 0 stays 0 rather than
  // absent.
  auto max = read_job_line(R"({"id":"","stream":false,"startedMs":18446744073709551615,"inTok":0})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->startedMs, 18446744073709551615u);
  EXPECT_EQ(max->inTok, 0u);
}

TEST(ReadJobLine, BadLines) {
  // Rejected: no object, a missing or null required key, a value of another JSON type (no "7" for
  // a number, no 1 for a bool), an integer field given a fraction (even 2.0), a negative value or
  // more than u64 holds, and any repeated key, known or unknown. Text after the object, trailing
  // commas and a 400-digit number are rejected too.
  const std::vector<std::string> cases = {
      "",
      "   ",
      "null",
      R"(["j1",true,7])",
      R"({"stream":true,"startedMs":7})",
      R"({"id":"j1","startedMs":7})",
      R"({"id":"j1","stream":true})",
      R"({"id":null,"stream":true,"startedMs":7})",
      R"({"id":"j1","stream":null,"startedMs":7})",
      R"({"id":"j1","stream":true,"startedMs":null})",
      R"({"id":"j1","stream":true,"startedMs":1.5})",
      R"({"id":"j1","stream":true,"startedMs":-1})",
      R"({"id":"j1","stream":true,"startedMs":18446744073709551616})",
      R"({"id":"j1","stream":true,"startedMs":"7"})",
      R"({"id":1,"stream":true,"startedMs":7})",
      R"({"id":"j1","stream":1,"startedMs":7})",
      R"({"id":"j1","stream":true,"startedMs":7,"model":3})",
      R"({"id":"j1","stream":true,"startedMs":7,"error":false})",
      R"({"id":"j1","stream":true,"startedMs":7,"ok":"true"})",
      R"({"id":"j1","stream":true,"startedMs":7,"endedMs":2.0})",
      R"({"id":"j1","stream":true,"startedMs":7,"inTok":-3})",
      R"({"id":"j1","stream":true,"startedMs":7,"id":"j2"})",
      R"({"id":"j1","stream":true,"startedMs":7,"model":null,"model":null})",
      R"({"id":"j1","stream":true,"startedMs":7,"x":1,"x":2})",
      // Among many unknown keys, a repeat of the first, of one in the middle and of the last.
      "{" + unknown_members(20000) + R"("k0":1,"id":"j1","stream":true,"startedMs":7})",
      "{" + unknown_members(20000) + R"("id":"j1","stream":true,"k12345":1,"startedMs":7})",
      R"({"id":"j1","stream":true,"startedMs":7,)" + unknown_members(20000) + R"("k19999":1})",
      R"({"id":"j1","stream":true,"startedMs":7}{})",
      R"({"id":"j1","stream":true,"startedMs":7} x)",
      R"({"id":"j1","stream":true,"startedMs":7)",
      R"({"id":"j1","stream":true,"startedMs":7,})",
      R"({"id":"j1","stream":true,"startedMs":7,"x":[1,]})",
      R"({"id":"j1","stream":true,"startedMs":)" + std::string(400, '9') + "}",
  };
  for (const auto& line : cases) EXPECT_FALSE(read_job_line(line)) << line;
}

TEST(ReadJobHistory, SkipsBadLinesKeepsFileOrder) {
  // A CRLF line, an empty line and a non-JSON line; the last line has no line feed.
  const std::string text =
      "{\"id\":\"b\",\"stream\":true,\"startedMs\":9}\r\n"
      "\n"
      "garbage\n"
      "{\"id\":\"a\",\"stream\":false,\"startedMs\":1,\"ok\":null}\n"
      "{\"id\":\"a\",\"stream\":false,\"startedMs\":1,\"ok\":true,\"endedMs\":2}";
  auto records = read_job_history(text);
  // Three of five lines are records: the empty and garbage lines are skipped, and the two records
  // with id "a" both stay, in file order.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "b");
  // With ok null and no endedMs, the second record is expected to report running().
  EXPECT_TRUE(records[1].running());
  EXPECT_EQ(records[2].ok, true);
}

TEST(ReadJobHistory, ReadsBackWhatWasWritten) {
  // The second record's strings hold every JSON short escape, a control byte and multi-byte text;
  // its u64 fields take the largest value, and error is an empty string, which must come back
  // empty rather than null.
  const std::vector<JobRecord> records = {
      {"j1", std::nullopt, true, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\"\\/\b\f\n\r\t\x01\xE2\x80\xA8", "m\xF0\x9F\x98\x80", false, 0, 18446744073709551615u, false, 0,
       18446744073709551615u, ""},
  };
  std::string text;
  for (const auto& r : records) {
    write_job_record(r, text);
    // One record per line, each ending in a line feed as appended logs do.
    text.push_back('\n');
  }
  EXPECT_EQ(read_job_history(text), records);
}

}  // namespace
}  // namespace tavo::jobs
