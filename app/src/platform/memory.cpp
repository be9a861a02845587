#include "platform/memory.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavo::platform {

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint32_t ram_gb_from(const ToolRun& answer) {
  if (!answer.success()) return 0;
  const std::string text = lossy_utf8(answer.output);
  const auto bytes = parse_u64_decimal(trim_white_space(text));
  if (!bytes) return 0;
  return static_cast<std::uint32_t>(*bytes / (std::uint64_t{1} << 30));
}

ToolRun query_installed_memory() {
  ToolRun answer;
  errno = 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) {
    answer.start_error = errno != 0 ? errno : EINVAL;
    return answer;
  }
  answer.exit_code = 0;
  answer.output = std::to_string(static_cast<unsigned long long>(pages) *
                                 static_cast<unsigned long long>(page_size)) + "\n";
  return answer;
}

}  // namespace tavo::platform
