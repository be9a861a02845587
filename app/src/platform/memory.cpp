/*
 * Works out installed memory in whole GiB. query_installed_memory prefers the sysfs count of
 * memory blocks times the block size, and falls back to sysconf's usable total rounded up to a
 * GiB. It writes the figure in decimal as a successful tool answer, which ram_gb_from parses.
 */
#include "platform/memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/decimal.h"
#include "base/text.h"

namespace tavo::platform {

std::uint32_t ram_gb_from(const process::ToolRun& answer) {
  if (!answer.success()) return 0;
  const std::string text = base::decode_utf8_lossy(answer.output);
  const auto bytes = base::read_decimal(base::trim_white_space(text));
  if (!bytes) return 0;
  // Rounds down to whole GiB: 25769803776 bytes gives 24.
  return static_cast<std::uint32_t>(*bytes / (std::uint64_t{1} << 30));
}

namespace {

constexpr std::uint64_t kGib = std::uint64_t{1} << 30;

// A whole small file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting; a single read of at most 64 bytes is taken, which is
  // enough for the hexadecimal size.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char buf[64];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf); while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // More than 16 hexadecimal digits would not fit in 64 bits.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

bool is_block_name(std::string_view name) {
  // "memory" followed by digits only: "memory0" and "memory32" count, while "memory" alone and
  // names with other suffixes do not.
  if (!name.starts_with("memory") || name.size() == 6) return false;
  for (char c : name.substr(6))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> memory_block_bytes(const std::string& root) {
  const auto text = read_small_file(root + "/block_size_bytes");
  const auto block = text ? parse_hex(*text) : std::nullopt;
  if (!block || *block == 0) return std::nullopt;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return std::nullopt;
  std::uint64_t blocks = 0;
  while (const dirent* e = ::readdir(dir))
    if (is_block_name(e->d_name)) ++blocks;
  ::closedir(dir);
  // Zero blocks give nothing, and the check stops the product from overflowing; 192 blocks of
  // 0x8000000 bytes (128 MiB) give 24 GiB.
  if (blocks == 0 || blocks > UINT64_MAX / *block) return std::nullopt;
  return blocks * *block;
}

process::ToolRun query_installed_memory(const std::string& sysfs_root) {
  process::ToolRun answer;
  std::optional<std::uint64_t> bytes = memory_block_bytes(sysfs_root);
  if (!bytes) {
    // errno is cleared so that a -1 from sysconf that sets no errno is reported as EINVAL.
    errno = 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) {
      answer.start_error = errno != 0 ? errno : EINVAL;
      return answer;
    }
    const auto usable = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    // Rounds up to the next whole GiB: 23.5 GiB usable becomes 24 GiB.
    bytes = (usable + kGib - 1) / kGib * kGib;
  }
  answer.exit_code = 0;
  // Newline-terminated like a tool's output; ram_gb_from trims it off.
  answer.output = std::to_string(*bytes) + "\n";
  return answer;
}

}  // namespace tavo::platform
