// The node program's output in arbitrary chunks: the lines put back together are the input, each
// ends at its terminator, and the decoded text is always valid UTF-8. A splitter with a small
// line limit gives the same lines, each cut to its start within the limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "base/text.h"
#include "process/lines.h"
#include "process/process.h"

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 17;  // the first byte picks the read size
  const std::size_t limit = data[1] % 40;      // the second the small splitter's line limit
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  tavo::process::LineSplitter splitter;
  tavo::process::LineSplitter small(limit);
  std::string joined;
  std::vector<std::string> lines, capped;
  auto on_line = [&](std::string line) {
    if (line.empty() || (line.back() != '\n' && line.back() != '\r')) std::abort();
    if (line.substr(0, line.size() - 1).find('\n') != std::string::npos && line.back() == '\r') std::abort();
    joined += line;
    lines.push_back(std::move(line));
  };
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    splitter.feed(input.substr(i, chunk), on_line);
    small.feed(input.substr(i, chunk), [&](std::string line) { capped.push_back(std::move(line)); });
  }
  if (splitter.has_rest()) lines.push_back(splitter.take_rest()), joined += lines.back();
  if (small.has_rest()) capped.push_back(small.take_rest());
  if (joined != input) std::abort();

  // Same lines, same terminators; each body the start of the whole one, at most the limit and
  // short of it only by a character that would not fit (at most three bytes).
  if (capped.size() + 1 == lines.size()) {
    // Only an unterminated rest whose kept start is empty goes missing.
    const std::string& rest = lines.back();
    if (rest.back() == '\n' || rest.back() == '\r' || std::min(limit, rest.size()) > 3) std::abort();
    lines.pop_back();
  }
  if (capped.size() != lines.size()) std::abort();
  for (std::size_t i = 0; i < capped.size(); ++i) {
    const std::string& whole = lines[i];
    const std::string& cut = capped[i];
    const bool ended = whole.back() == '\n' || whole.back() == '\r';
    const std::string_view whole_body(whole.data(), whole.size() - (ended ? 1 : 0));
    if (ended && (cut.empty() || cut.back() != whole.back())) std::abort();
    const std::string_view cut_body(cut.data(), cut.size() - (ended ? 1 : 0));
    if (cut_body.size() > limit || !whole_body.starts_with(cut_body)) std::abort();
    if (cut_body.size() + 3 < std::min(limit, whole_body.size())) std::abort();
  }

  const std::string decoded = tavo::base::decode_utf8_lossy(input);
  if (!valid_utf8(decoded)) std::abort();
  if (valid_utf8(input) && decoded != input) std::abort();
  return 0;
}
