/*
 * Tests the JSON reader and writer: format_double's shortest text that reads back, the fault texts
 * and line/column positions the reader reports, and how skip_value and ignore_value differ on
 * values nobody keeps. Further cases cover what read_value keeps for numbers and repeated keys,
 * the nesting limit, and write_string's escapes. read_n gives the fault tests one target, a struct
 * with a u64 member n that skips every other key. Columns count characters consumed on the current
 * line, so a fault usually points at the last character read, and an empty input fails at column
 * 0.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"

namespace tavo::json {
namespace {

TEST(FormatDouble, ShortestFormThatReadsBack) {
  // The form changes where these cases sit: 1e16 takes an exponent while the 16-digit
  // 1234567890123456.0 stays plain, and 0.00001 stays plain while 0.000001 becomes 1e-6; whole
  // numbers keep ".0" and -0.0 keeps its sign.
  const struct { double v; const char* text; } cases[] = {
      {2.0, "2.0"}, {1.5, "1.5"}, {1e20, "1e20"}, {-0.0, "-0.0"}, {0.1, "0.1"},
      {1e16, "1e16"}, {1234567890123456.0, "1234567890123456.0"}, {0.0001, "0.0001"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1.5e-7, "1.5e-7"}, {123.456, "123.456"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.v), c.text) << c.v;
}

TEST(UnexpectedString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(unexpected_string("a\"b\\c\n\t\x01"), "string \"a\\\"b\\\\c\\n\\t\\u{1}\"");
  EXPECT_EQ(unexpected_string("é/"), "string \"é/\"");
}

// A record of one u64 `n` and one optional string `s`, for the reader's general rules.
Result<std::uint64_t> read_n(std::string_view text) {
  // read_text runs the callback over the whole text; characters left after the value are a fault,
  // as "{\"n\":1}x" shows.
  return read_text(text, [](Reader& r) -> Result<std::uint64_t> {
    std::uint64_t n = 0;
    // The name passed here is what a type fault reports, as in "expected struct R" for a top-level
    // "[".
    TAVO_TRY(r.read_struct("struct R", [&](MapAccess& m) -> Result<void> {
      for (;;) {
        // next_key gives an error, an empty optional at the closing brace, or the next key.
        auto k = m.next_key();
        if (!k) return Err{k.take_error()};
        if (!*k) return {};
        if (**k == "n") {
          // read_u64 faults on fractions, negatives and other types, with the texts listed in
          // FaultTextsAndPositions.
          auto v = r.read_u64();
          if (!v) return Err{v.take_error()};
          n = *v;
        } else {
          // Unknown keys go through skip_value, so their values must still follow the reading
          // rules for surrogates, number range and nesting.
          TAVO_TRY(r.skip_value());
        }
      }
    }));
    return n;
  });
}

TEST(Reader, FaultTextsAndPositions) {
  const struct { const char* text; const char* fault; } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"n\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"n\" 1}", "expected `:` at line 1 column 6"},
      {"{\"n\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"n\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"n\":01}", "invalid number at line 1 column 7"},
      {"{\"n\":-}", "invalid number at line 1 column 7"},
      {"{\"n\":1.}", "invalid number at line 1 column 8"},
      {"{\"n\":1e}", "invalid number at line 1 column 8"},
      {"{\"n\":1e999}", "number out of range at line 1 column 10"},
      {"{\"n\":1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {"{\"n\":-3}", "invalid value: integer `-3`, expected u64 at line 1 column 7"},
      {"{\"n\":\"x\"}", "invalid type: string \"x\", expected u64 at line 1 column 8"},
      {"{\"n\":[1]}", "invalid type: sequence, expected u64 at line 1 column 6"},
      {"{\"n\":nul}", "expected ident at line 1 column 9"},
      {"{\"n\":x}", "expected value at line 1 column 6"},
      {"{\"x\":[1,]}", "trailing comma at line 1 column 9"},
      {"{\"x\":\"a\\q\"}", "invalid escape at line 1 column 9"},
      {"{\"n\":\"\\uDC00\"}", "lone leading surrogate in hex escape at line 1 column 12"},
      {"{\"n\":\"\\uD800x\"}", "unexpected end of hex escape at line 1 column 13"},
      {"{\"n\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"x\":\"\\u12", "EOF while parsing a string at line 1 column 10"},
      {"{\"x\":\"ab", "EOF while parsing a string at line 1 column 8"},
      {"{\"x\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"\x01\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\"x\":\"\\uDC00\"}x", "lone leading surrogate in hex escape at line 1 column 12"},
      {"{\"n\":1}x", "trailing characters at line 1 column 8"},
      {"{\"x\":[}", "expected value at line 1 column 7"},
      {"{\"x\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
      {"{\"x\":{\"a\" 1}}", "expected `:` at line 1 column 11"},
      {"{\"x\":[", "EOF while parsing a list at line 1 column 6"},
      {"[", "invalid type: sequence, expected struct R at line 1 column 1"},
      {"\n\n  {\"n\":true}", "invalid type: boolean `true`, expected u64 at line 3 column 11"},
  };
  for (const auto& c : cases) {
    auto r = read_n(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.fault) << c.text;
  }
}

// The skipped x holds an object with an array of a float, -0, escaped text with a surrogate pair,
// a bool and null; whitespace around the whole text is allowed, and n reads the largest u64.
TEST(Reader, ReadsValuesAndSkipsUnknownKeys) {
  EXPECT_EQ(*read_n(" {\"x\":{\"a\":[1,2.5e3,-0,\"\\u00e9\\ud83d\\ude00\",true,null]},\"n\":18446744073709551615} "),
            18446744073709551615ULL);
  // 126 nested arrays inside the object stay within the nesting limit that ContentNestingLimit
  // puts at 127 levels.
  EXPECT_EQ(*read_n("{\"x\":" + std::string(126, '[') + std::string(126, ']') + ",\"n\":1}"), 1u);
}

// Skipping held to the reading rules, and ignoring that only asks for the JSON grammar.
TEST(Reader, SkippedAndIgnoredValues) {
  // strict selects skip_value, which checks values as a read would; otherwise ignore_value, which
  // asks only that the text follows the JSON grammar.
  auto pass = [](std::string_view text, bool strict) -> Result<void> {
    return read_text(text, [strict](Reader& r) { return strict ? r.skip_value() : r.ignore_value(); });
  };
  // 1000 levels: skipping stops at the 128th bracket, while ignoring walks them all.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  // 0.(400 zeros)1e400 is 0.1 in value and skips, while 309 nines with ".5" is past the largest
  // double and faults at column 312, its last digit; -0, the underflowing 1e-400 and a 400-digit
  // integer are all expected to skip.
  const struct { std::string text; const char* skipped; } cases[] = {
      {deep, "recursion limit exceeded at line 1 column 128"},
      {R"(["\udc00"])", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"({"a":"\ud800x"})", "unexpected end of hex escape at line 1 column 13"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[0." + std::string(400, '0') + "1e400]", nullptr},
      {"[" + std::string(309, '9') + ".5]", "number out of range at line 1 column 312"},
      {"[-0,1e-400," + std::string(400, '9') + "]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Every case passes when ignored; only skipping applies the depth, surrogate and range checks.
    EXPECT_TRUE(pass(c.text, false).ok());
    auto r = pass(c.text, true);
    // A success maps to an empty fault text, so an unexpected success shows as a mismatch.
    if (c.skipped) EXPECT_EQ(r.ok() ? "" : r.error(), c.skipped);
    else EXPECT_TRUE(r.ok()) << r.error();
  }
  // Both hold to the grammar, with the fault texts of a read.
  const struct { const char* text; const char* fault; } bad[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[-", "EOF while parsing a value at line 1 column 2"},
      {"[1.", "EOF while parsing a value at line 1 column 3"},
      {"[1e+", "EOF while parsing a value at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : bad) {
    for (bool strict : {true, false}) {
      // Both modes must give the same fault text a read would give; a number cut off at the end
      // faults as EOF, as at "[1e+".
      auto r = pass(c.text, strict);
      EXPECT_EQ(r.ok() ? "" : r.error(), c.fault) << c.text << (strict ? " skipped" : " ignored");
    }
  }
}

TEST(Reader, DynamicValuesHoldTheNearestDouble) {
  auto read_any = [](const std::string& text) { return read_text(text, [](Reader& r) { return r.read_value(); }); };
  // Numbers keep the nearest double: the long 0.333… becomes 0.3333333333333333, the 1.000…11102…
  // value 1.0, -0 dumps as 0 and 1e-400 underflows to 0.0. Integers past the 64-bit ranges become
  // doubles, and 400 nines, beyond any double, fault at column 401, the last digit.
  const struct { std::string text; const char* dump; } cases[] = {
      {"[0.333333333333333333333,1.00000000000000011102230246251565404236316680908203125,-0,1e-400]",
       "[0.3333333333333333,1.0,0,0.0]"},
      {"[18446744073709551616,-9223372036854775809,123456789012345678901234567890]",
       "[1.8446744073709552e+19,-9.223372036854776e+18,1.2345678901234568e+29]"},
      {"[" + std::string(400, '9') + "]", nullptr},
  };
  for (const auto& c : cases) {
    auto v = read_any(c.text);
    if (c.dump) {
      ASSERT_TRUE(v.ok()) << v.error();
      EXPECT_EQ(v->dump(), c.dump);
    } else {
      EXPECT_EQ(v.ok() ? "" : v.error(), "number out of range at line 1 column 401");
    }
  }
}

TEST(Reader, ContentNestingLimit) {
  auto read_any = [](const std::string& text) {
    return read_text(text, [](Reader& r) { return r.read_value(); });
  };
  // 127 levels are allowed; the 128th opening bracket faults at its own column.
  EXPECT_TRUE(read_any(std::string(127, '[') + std::string(127, ']')).ok());
  auto r = read_any(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  // With "a" given twice the later value wins, and dump lists "a" before "b" though "b" came
  // first.
  auto v = read_any("{\"b\":[1,-2,0.5,\"s\",null,{\"k\":false}],\"a\":1,\"a\":2}");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), R"({"a":2,"b":[1,-2,0.5,"s",null,{"k":false}]})");
}

TEST(Writer, EscapesAsRecordsRequire) {
  std::string out;
  write_string(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é", 17));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
  out.clear();
  // Long runs go through the wide scan; an escape at every offset must still be found.
  for (std::size_t at = 0; at < 40; ++at) {
    // A quote at each offset from 0 to 39 of a 40-byte run.
    std::string s(40, 'a');
    s[at] = '"';
    out.clear();
    write_string(out, s);
    // 40 bytes, two enclosing quotes and one backslash make 43.
    EXPECT_EQ(out.size(), 43u);
    // The opening quote shifts every offset by one, so the backslash sits at at + 1, right before
    // the escaped quote.
    EXPECT_EQ(out[at + 1], '\\');
  }
}

}  // namespace
}  // namespace tavo::json
