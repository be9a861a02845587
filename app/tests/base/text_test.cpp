/*
 * Checks the base text helpers with table-driven cases: lossy UTF-8 decoding, trimming of Unicode
 * white space at both ends, the all-white-space check, bounded decimal reading and OS error text.
 * Each row pairs one input with the exact expected output, and every failure prints its input so
 * the failing row can be found.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/os_error.h"
#include "base/text.h"

namespace tavo::base {
namespace {

// Every maximal invalid subpart becomes one R. A well-started but cut-off sequence such as E2 82
// counts as one subpart. Bytes that can never begin or continue a valid sequence each get their
// own R: an overlong lead, a lead above the code point limit, or a lone continuation. ED A0 80
// gives three, because A0 may not follow ED, so ED stands alone, then A0 and 80 each.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // The replacement character's three UTF-8 bytes, written out so the expectations stay
  // byte-exact.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\x80", R + R},                                  // overlong lead is never valid
      {"\xE2\x82", R},                                      // truncated at the end: one replacement
      {"\xE2\x82z", R + "z"},
      {"\xED\xA0\x80", R + R + R},                          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {"\x80\x80", R + R},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  // PrintToString prints the input with escapes, so an invalid byte stays readable in the failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

// Repeats several cases with C strings. The embedded-NUL row cannot appear here, because a const
// char* ends at its first zero byte.
TEST(DecodeUtf8Lossy, ReplacesEachBrokenSequenceOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                                    // cut-off sequence
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                            // broken by a letter
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},         // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                        // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                        // valid 4-byte
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  // Streaming c.in raw puts the offending bytes themselves into the failure message.
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

// Trimming follows the Unicode White_Space property, not isspace. Multi-byte separators are
// removed, but look-alike format characters and NUL stay. A broken sequence is never read as part
// of a space.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceOnly) {
  // Every White_Space character, at both ends.
  const std::string ws =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84"
      "\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  // The same set sits at both ends, so the check also shows that the inner space of "a b"
  // survives: only the ends are trimmed.
  EXPECT_EQ(trim_white_space(ws + "a b" + ws), "a b");
  EXPECT_EQ(trim_white_space(ws), "");
  // Look-alikes that are not White_Space: zero width space, BOM, Mongolian vowel separator, NUL.
  for (const std::string& keep : std::vector<std::string>{"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", std::string(1, '\0')})
    EXPECT_EQ(trim_white_space(keep + "a" + keep), keep + "a" + keep);
  // A lone lead or continuation byte is not white space.
  EXPECT_EQ(trim_white_space("\xC2" "a\x85"), "\xC2" "a\x85");
}

// Mixes ASCII and multi-byte white space; the last case shows that a two-byte letter is left
// untouched.
TEST(TrimWhiteSpace, DropsUnicodeSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\n\r\v\f x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8" "x" "\xC2\x85"), "x");   // U+2028, U+0085
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x"); // U+200B is no white space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");
}

// has_non_white_space is false exactly where trimming leaves nothing: for the empty string and for
// a run of ASCII and multi-byte white space.
TEST(TrimWhiteSpace, NothingButWhiteSpaceIsEmpty) {
  EXPECT_FALSE(has_non_white_space(""));
  EXPECT_FALSE(has_non_white_space(" \t\xE3\x80\x80"));
  EXPECT_TRUE(has_non_white_space(" . "));
}

// Accepts one optional plus followed by digits only; a minus, a second plus, a space or an
// exponent gives nothing, as does empty input. The limit is inclusive: with max 255, "255" reads
// as 255 but "256" gives nothing. The 64-bit rows show that one past UINT64_MAX is caught rather
// than wrapping.
TEST(ReadDecimal, TakesAPlusAndDigitsUpToTheLimit) {
  struct Case {
    std::string_view in;
    std::uint64_t max;
    std::optional<std::uint64_t> out;
  };
  const Case cases[] = {
      {"0", UINT64_MAX, 0},
      {"+42", UINT64_MAX, 42},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"4294967295", UINT32_MAX, UINT32_MAX},
      {"4294967296", UINT32_MAX, std::nullopt},
      {"255", 255, 255},
      {"256", 255, std::nullopt},
      {"", UINT64_MAX, std::nullopt},
      {"+", UINT64_MAX, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt},
      {"++1", UINT64_MAX, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt},
      {"1e3", UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_decimal(c.in, c.max), c.out) << c.in;
}

// The C library's message for the errno, followed by its number in parentheses.
TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavo::base
