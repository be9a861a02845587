// Any text as app.json: a record or one fault that ends with its position, never a crash or hang.
// The position names a byte of the text (the end, for a text that ends too soon), and never lies
// past the first byte that makes the text wrong: the text before the byte at fault is not wrong yet.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"

namespace {

struct Fault {
  bool eof;          // "EOF while parsing …": the text ended too soon
  std::size_t line;  // as the message gives them
  std::size_t column;
};

Fault parse_fault(const std::string& message) {
  const auto at = message.rfind(" at line ");
  if (at == std::string::npos) std::abort();
  const auto col = message.find(" column ", at);
  if (col == std::string::npos) std::abort();
  Fault f{message.starts_with("EOF while parsing "), std::stoul(message.substr(at + 9, col - at - 9)),
          std::stoul(message.substr(col + 8))};
  return f;
}

// Index of the first byte of line `line` (1-based), or npos when the text has fewer lines.
std::size_t line_start(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::string_view::npos;
    start = nl + 1;
  }
  return start;
}

// The byte at fault, or the text's size for its end; aborts on a position the text does not have.
std::size_t fault_index(std::string_view text, const Fault& f) {
  const std::size_t start = line_start(text, f.line);
  if (start == std::string_view::npos) std::abort();
  const auto nl = text.find('\n', start);
  const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl + 1;  // the line feed is its own
  if (f.eof) {
    // The end of the text: its last line, every byte of it counted (0 when it ends at a line start).
    if (nl != std::string_view::npos || f.column != text.size() - start) std::abort();
    return text.size();
  }
  if (f.column == 0 || start + f.column > line_end) std::abort();
  return start + f.column - 1;
}

bool continues_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = tavo::config::read_config_text(text);
  if (cfg.ok()) {
    // What was read writes back to a text that reads as the same record.
    auto again = tavo::config::read_config_text(tavo::config::write_config_json(*cfg, tavo::json::Layout::Pretty));
    if (!again.ok() || !(*again == *cfg)) std::abort();
    return 0;
  }
  const Fault fault = parse_fault(cfg.error());
  const std::size_t k = fault_index(text, fault);
  if (fault.eof) return 0;
  // Everything before the byte at fault reads without a fault of its own: it reads, or it ends too
  // soon, or it ends a number that the byte at fault would have continued (which is then judged on
  // its last digit).
  const std::string_view before = text.substr(0, k);
  auto prefix = tavo::config::read_config_text(before);
  if (prefix.ok()) return 0;
  const Fault earlier = parse_fault(prefix.error());
  if (earlier.eof) return 0;
  const std::size_t j = fault_index(before, earlier);
  if (j + 1 == before.size() && before[j] >= '0' && before[j] <= '9' && continues_number(text[k])) return 0;
  std::abort();
}
