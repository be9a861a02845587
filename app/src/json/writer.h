#pragma once
// Direct writers for the system's own records: no intermediate document, straight into a buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::json {

// Appends `s` as a JSON string: quotation mark and backslash escaped by a backslash; \b \f \n \r \t;
// other control characters below 0x20 as \u00xx (lower-case hex); everything else as it is.
void write_string(std::string& out, std::string_view s);
void write_u64(std::string& out, std::uint64_t v);
inline void write_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }
inline void write_null(std::string& out) { out.append("null"); }
inline void write_optional_string(std::string& out, const std::optional<std::string>& s) {
  if (s) write_string(out, *s); else write_null(out);
}
inline void write_optional_u64(std::string& out, const std::optional<std::uint64_t>& v) {
  if (v) write_u64(out, *v); else write_null(out);
}
inline void write_optional_bool(std::string& out, const std::optional<bool>& v) {
  if (v) write_bool(out, *v); else write_null(out);
}
// Appends `"key":` (the key needs no escaping).
inline void write_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

enum class Layout : std::uint8_t { Compact, Pretty };

// Member separators for hand-written records in either layout: two-space indentation per level,
// ": " between key and value in the pretty layout, nothing at all in the compact one.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, Layout layout, int depth = 0);
  void key(std::string_view k);   // writes the separator and the key
  void close();                   // the closing brace on a line of its own (pretty)

 private:
  std::string& out_;
  Layout layout_;
  int depth_;
  bool first_ = true;
};

}  // namespace tavo::json
