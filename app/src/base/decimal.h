#pragma once
// Unsigned decimals as the node program and the system's tools print them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavo::base {

// An optional "+", then one or more digits and nothing else, not above `max`.
constexpr std::optional<std::uint64_t> read_decimal(std::string_view s, std::uint64_t max = UINT64_MAX) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace tavo::base
