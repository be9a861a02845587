#include "platform/memory.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace tavo::platform {
namespace {

ToolRun printed(std::string output, int exit_code = 0) {
  ToolRun r;
  r.exit_code = exit_code;
  r.output = std::move(output);
  return r;
}

TEST(MemoryTest, WholeGibibytesFromTheMemorySizeAnswer) {
  struct Case {
    const char* name;
    ToolRun answer;
    std::uint32_t gb;
  };
  ToolRun not_started;
  not_started.start_error = ENOENT;
  const Case cases[] = {
      {"16 GiB", printed("17179869184"), 16},
      {"one byte short of 1 GiB", printed("1073741823"), 0},
      {"exactly 1 GiB", printed("1073741824"), 1},
      {"remainder dropped", printed("18253611007"), 16},
      {"line feed after", printed("17179869184\n"), 16},
      {"spaces around", printed("  17179869184 \t"), 16},
      {"unicode white space around", printed("\xC2\xA0" "17179869184" "\xE3\x80\x80"), 16},
      {"leading plus", printed("+17179869184"), 16},
      {"negative", printed("-17179869184"), 0},
      {"minus zero", printed("-0"), 0},
      {"letters", printed("sixteen"), 0},
      {"digits then letters", printed("17179869184GB"), 0},
      {"inner space", printed("17179 869184"), 0},
      {"two signs", printed("++17179869184"), 0},
      {"lone sign", printed("+"), 0},
      {"empty", printed(""), 0},
      {"invalid UTF-8 byte", printed("\xFF" "17179869184"), 0},
      {"largest u64", printed("18446744073709551615"), 4294967295u},
      {"above u64", printed("18446744073709551616"), 0},
      {"failing tool", printed("17179869184", 1), 0},
      {"killed tool", printed("17179869184", -1), 0},
      {"tool not started", not_started, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ram_gb_from(c.answer), c.gb) << c.name;
}

TEST(MemoryTest, ThisMachineReportsItsInstalledMemory) {
  const ToolRun answer = query_installed_memory();
  ASSERT_TRUE(answer.success());
  const auto bytes = static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES)) *
                     static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(installed_ram_gb(), static_cast<std::uint32_t>(bytes >> 30));
}

TEST(MemoryTest, LossyUtf8ReplacesEachBrokenSequenceOnce) {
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
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavo::platform
