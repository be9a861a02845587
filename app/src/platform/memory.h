#pragma once
// Installed memory. The kernel's figure is turned into the same tool answer that the
// memory-size query of the other platform gives, so both go through one parser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/tool_run.h"

namespace tavo::platform {

// Whole GiB from the memory-size answer: 0 when the query failed or did not print a byte count
// (an optional "+" and digits only, after trimming white space at both ends).
std::uint32_t ram_gb_from(const process::ToolRun& answer);

inline constexpr std::string_view kSysfsMemory = "/sys/devices/system/memory";

// Installed bytes as the kernel's memory blocks under `root` give them: the hexadecimal
// block_size_bytes times the number of memoryN blocks (online or not); nothing when either
// cannot be read.
std::optional<std::uint64_t> memory_block_bytes(const std::string& root);

// The memory-size answer of this machine: installed bytes in decimal, from the memory blocks
// under `sysfs_root`, else the kernel's usable total rounded up to a whole GiB (it leaves out
// what firmware and the kernel reserve, so 24 GiB installed reads as 23.5).
process::ToolRun query_installed_memory(const std::string& sysfs_root = std::string(kSysfsMemory));

inline std::uint32_t installed_ram_gb() { return ram_gb_from(query_installed_memory()); }

}  // namespace tavo::platform
