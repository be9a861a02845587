#pragma once
// Strict reader of JSON text into typed records. Fault texts and their positions follow the
// system's reading rules: every fault found in text ends with " at line {} column {}".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tavo::json {

inline constexpr int kRecursionLimit = 128;

// Names a found value inside "invalid type: {}, expected {}".
std::string unexpected_float(double value);
std::string unexpected_string(std::string_view s);

// Fault texts without a position (the caller's reader adds it where the fault arose in text).
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& expected);

// The shortest decimal form that reads back as the same double, ".0" added to whole numbers
// written without exponent (2.0, 1.5, 1e20, 1.5e-7).
std::string format_double(double value);

// A buffered value, in text order, duplicates kept (for tagged records read before their tag).
struct ContentMember;

struct Content {
  // Big: an integer beyond the 64-bit ranges, its decimal text in `s`.
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, Big, String, Seq, Map };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> seq;
  std::vector<ContentMember> map;

  std::string unexpected() const;  // naming of the value inside fault texts
  nlohmann::json to_json() const;  // later duplicate keys win; a Big integer as its nearest double
};

struct ContentMember {
  std::string key;
  Content value;
};

class Reader;

// Visits the members of an object: next_key gives the next key or nullopt at the closing brace;
// then exactly one read or skip of the Reader takes the member's value.
class MapAccess {
 public:
  Result<std::optional<std::string>> next_key();

 private:
  friend class Reader;
  explicit MapAccess(Reader& r) : r_(r) {}
  Reader& r_;
  bool first_ = true;
  bool at_close_ = false;  // next_key found the closing brace
};

// Visits the elements of an array: next_element is true when an element follows, which one read
// or skip of the Reader then takes.
class SeqAccess {
 public:
  Result<bool> next_element();

 private:
  friend class Reader;
  explicit SeqAccess(Reader& r) : r_(r) {}
  Reader& r_;
  bool first_ = true;
  bool at_close_ = false;  // next_element found the closing bracket
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<bool> read_bool();                          // expected "a boolean"
  Result<std::uint64_t> read_u64();                  // expected "u64"
  Result<std::uint32_t> read_u32();                  // expected "u32"
  Result<std::uint8_t> read_u8();                    // expected "u8"
  Result<std::string> read_string();                 // expected "a string"
  Result<std::optional<std::string>> read_optional_string();
  Result<std::optional<std::uint64_t>> read_optional_u64();
  Result<std::optional<bool>> read_optional_bool();
  // A string whose value names one of `variants`, else "unknown variant" (expected "variant identifier").
  Result<std::size_t> read_variant(const std::vector<std::string_view>& variants);
  Result<Content> read_content();                    // any value, buffered
  Result<nlohmann::json> read_value();               // any value, as a dynamic value
  // Any value, held to every rule a read value obeys (nesting, commas, escapes, number range).
  Result<void> skip_value();
  // Any value of the JSON grammar: no nesting limit, escapes and numbers not judged beyond their
  // syntax. For records whose unknown keys are ignored whatever their value.
  Result<void> ignore_value();

  using MapVisit = std::function<Result<void>(MapAccess&)>;
  using SeqVisit = std::function<Result<void>(SeqAccess&)>;
  // An object (or, when on_seq is given, an array) in the place of a record; `expecting` names the
  // record in type faults ("struct AppConfig"). Without on_seq an array is an invalid type.
  // A fault the visit returns without a position lies on the closing bracket when the visit had
  // reached it, else on the last byte read.
  Result<void> read_struct(std::string_view expecting, const MapVisit& on_map,
                           const SeqVisit& on_seq = nullptr);
  // Any value visited as a map or a sequence; scalars are invalid types naming `expecting`.
  Result<void> read_any_container(std::string_view expecting, const MapVisit& on_map,
                                  const SeqVisit& on_seq);
  // Only white space may follow the top-level value.
  Result<void> finish();

  // Places a fault that has no position yet on the last byte read.
  Err fix(std::string message);

 private:
  friend class MapAccess;
  friend class SeqAccess;

  struct Position {
    std::size_t line, column;
  };
  // `at`: the index of the byte at fault; the text's size (or more) for its end.
  Position position_of(std::size_t at) const;
  Err error_here(std::string_view code);   // the last byte read
  Err peek_error(std::string_view code);   // the next byte (the end when there is none)
  Err eof_error(std::string_view code);    // the end of the text
  Err positioned(std::string message, std::size_t at);

  bool at_end() const { return index_ >= text_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[index_]); }
  unsigned char peek_or_null() const { return at_end() ? 0 : static_cast<unsigned char>(text_[index_]); }
  void eat() { ++index_; }
  int parse_whitespace();
  Result<void> take_colon();
  Result<void> parse_ident(std::string_view rest);

  struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64, Big } kind;
    std::uint64_t u;
    std::int64_t i;
    double f;
    std::string_view text;  // Big: the integer as written
    std::string unexpected() const;
  };
  // A number's text checked for syntax: [start, end) of text_.
  struct NumberText {
    std::size_t start, end;
    bool negative, is_float;
    std::size_t int_digits;
    std::int64_t exponent;  // as written, clamped
  };
  std::size_t skip_digits() {
    const std::size_t from = index_;
    while (index_ < text_.size() && static_cast<unsigned char>(text_[index_] - '0') < 10) ++index_;
    return index_ - from;
  }
  Result<NumberText> scan_number();                 // at '-' or a digit
  Result<Number> parse_any_number();                // at '-' or a digit
  Result<double> to_double(const NumberText& n);    // correctly rounded; "number out of range"
  Result<void> check_range(const NumberText& n);    // as to_double, without keeping the value
  Result<std::uint16_t> decode_hex_escape();
  // After a backslash. `out` receives the character (nullptr: checked only); `surrogates`: a
  // \u escape must pair its surrogates as in a read string.
  Result<void> parse_escape(std::string* out, bool surrogates);
  void skip_to_escape();  // to the next quote, backslash or control character
  Result<std::string> parse_str();   // after the opening quote
  Result<void> ignore_str(bool strict);
  Result<void> skip(bool strict);
  // The found value named for an invalid type; consumes it (scalars) as the reading rules do.
  Err peek_invalid_type(std::string_view expected);
  Result<std::uint64_t> read_unsigned(std::string_view expected, std::uint64_t max);
  Result<void> end_seq();
  Result<void> end_map();
  Result<void> enter();
  void leave() { ++remaining_depth_; }
  Result<void> content_value(Content& out);
  // null, or what `read` gives.
  template <class T, class Read>
  Result<std::optional<T>> read_optional(Read read);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kRecursionLimit;
  bool colon_pending_ = false;
  bool fault_positioned_ = false;
  // Reading a dynamic value: an integer it cannot hold even as a double is out of range.
  bool dynamic_ = false;
};

// Reads a whole text as one record: `read` gets the reader positioned at the top-level value.
template <class F>
auto read_text(std::string_view text, F&& read) -> decltype(read(std::declval<Reader&>())) {
  Reader r(text);
  auto value = read(r);
  if (!value.ok()) return value;
  if (auto end = r.finish(); !end.ok()) return Err{end.take_error()};
  return value;
}

}  // namespace tavo::json
