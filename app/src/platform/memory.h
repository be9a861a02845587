#pragma once
// Installed memory. The kernel's figure is turned into the same tool answer that the
// memory-size query of the other platform gives, so both go through one parser.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/tool_run.h"

namespace tavo::platform {

// An unsigned 64-bit decimal: digits only, one optional leading "+", nothing else.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

// Whole GiB from the memory-size answer: 0 when the query failed or did not print a byte count
// (after trimming white space at both ends).
std::uint32_t ram_gb_from(const ToolRun& answer);

// The memory-size answer of this machine: installed bytes in decimal.
ToolRun query_installed_memory();

inline std::uint32_t installed_ram_gb() { return ram_gb_from(query_installed_memory()); }

}  // namespace tavo::platform
