/*
 * Checks how installed memory becomes whole gibibytes. `ram_gb_from` turns a tool's printed byte
 * count into GiB. `query_installed_memory` answers from a folder laid out like the kernel's memory
 * blocks, or falls back to the usable total rounded up. On this machine, `installed_ram_gb` should
 * never come out below the usable memory. The expected values are checked against `/proc/meminfo`,
 * read directly.
 */
#include "platform/memory.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace tavo::platform {
namespace {

// The memory this machine tells its user about ("MemTotal" in /proc/meminfo, as `free` shows
// it), in bytes; 0 when it cannot be read.
std::uint64_t meminfo_total_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    // A line whose second field is not a number fails the extraction and is skipped. MemTotal is
    // given in kibibytes, hence the factor 1024.
    if (fields >> key >> kib && key == "MemTotal:") return kib * 1024;
  }
  return 0;
}

// Builds a finished tool run with the given output and exit code, and no start error.
process::ToolRun printed(std::string output, int exit_code = 0) {
  process::ToolRun r;
  r.exit_code = exit_code;
  r.output = std::move(output);
  return r;
}

TEST(MemoryTest, WholeGibibytesFromTheMemorySizeAnswer) {
  struct Case {
    const char* name;
    process::ToolRun answer;
    std::uint32_t gb;
  };
  process::ToolRun not_started;
  not_started.start_error = ENOENT;
  // The answer is truncated, not rounded: 18253611007 is one byte short of 17 GiB (18253611008),
  // so it gives 16. The largest u64 is expected to clamp to the u32 maximum. Any failure, bad text
  // or overflow yields 0.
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

TEST(MemoryTest, InstalledMemoryIsTheKernelsMemoryBlocks) {
  constexpr std::uint64_t kGib = std::uint64_t{1} << 30;
  const std::uint64_t usable = meminfo_total_bytes();
  ASSERT_GT(usable, 0u);
  // Rounds up so that, for example, 15.5 GiB of usable memory gives 16.
  const auto usable_rounded_up = static_cast<std::uint32_t>((usable + kGib - 1) / kGib);
  // A memory folder as the kernel lays it out; no `gb`: the blocks do not count and the usable
  // total, rounded up, is the answer.
  struct Case {
    const char* name;
    // When empty, no `block_size_bytes` file is written, so the fallback is expected.
    std::optional<std::string> block_size;  // none: no block_size_bytes
    int blocks;
    std::optional<std::uint32_t> gb;
  };
  // Block sizes are hex: 0x8000000 is 128 MiB, and 192 of them make 24 GiB. 0xC0000000 is 3 GiB,
  // so two blocks give 6. Seven 128 MiB blocks are 896 MiB, which truncates to 0.
  const Case cases[] = {
      {"24 GiB in 128 MiB blocks", "8000000\n", 192, 24},
      {"16 GiB in 2 GiB blocks", "80000000\n", 8, 16},
      {"hex letters, either case", "C0000000\n", 2, 6},
      {"hex letters, either case", "c0000000\n", 2, 6},
      {"a block short of 1 GiB", "8000000\n", 7, 0},
      {"no block size", std::nullopt, 8, std::nullopt},
      {"unreadable block size", "128M\n", 8, std::nullopt},
      {"block size zero", "0\n", 8, std::nullopt},
      {"no blocks", "8000000\n", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScratchDir root;
    if (c.block_size) root.write("block_size_bytes", *c.block_size);
    // Offline blocks are installed memory too.
    for (int i = 0; i < c.blocks; ++i)
      root.write("memory" + std::to_string(i) + "/state", i % 5 == 4 ? "offline\n" : "online\n");
    // Entries that are not `memoryN` folders are written so the count must ignore them.
    root.write("auto_online_blocks", "online\n");
    root.write("memory_tiering/x", "");
    root.write("power/x", "");
    const process::ToolRun answer = query_installed_memory(root.path());
    ASSERT_TRUE(answer.success()) << c.name;
    EXPECT_EQ(ram_gb_from(answer), c.gb.value_or(usable_rounded_up)) << c.name;
  }
  // A folder that does not exist falls back to the usable total.
  EXPECT_EQ(ram_gb_from(query_installed_memory("/nonexistent")), usable_rounded_up);
}

TEST(MemoryTest, ThisMachineReportsAtLeastItsUsableMemory) {
  const std::uint64_t usable = meminfo_total_bytes();
  ASSERT_GT(usable, 0u);
  ASSERT_TRUE(query_installed_memory().success());
  // `>> 30` floors the usable bytes, so the installed figure may equal or exceed it.
  EXPECT_GE(installed_ram_gb(), static_cast<std::uint32_t>(usable >> 30));
}

}  // namespace
}  // namespace tavo::platform
