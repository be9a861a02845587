/*
 * Implements a pull-style JSON reader over text_ with a cursor index_, along with the fault texts
 * its errors use. Every typed read first consumes a colon left pending by MapAccess::next_key,
 * then skips whitespace and looks at one byte; on a mismatch, peek_invalid_type reads the
 * offending value so the error can name it. Errors end in "at line L column C" from position_of,
 * and fault_positioned_ marks a message that already has its position, so fix and read_struct do
 * not add a second one. Nesting is counted down in remaining_depth_. read_value sets dynamic_ for
 * one generic read so that oversized integers are checked against the double range.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace tavo::json {
namespace {

// All bits set: 2^64 - 1 = 18446744073709551615.
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// True when a * 10 + b would exceed max. With max = 2^64 - 1, max / 10 = 1844674407370955161 and
// max % 10 = 5, so that a with b = 5 still fits, b = 6 overflows, and any larger a overflows
// whatever b is.
bool overflow10(std::uint64_t a, std::uint64_t b, std::uint64_t max) {
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// Two overloads, so that signed and unsigned values both print in their own form inside backticks.
std::string integer_text(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string integer_text(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }

// Encodes one code point as UTF-8 in 1 to 4 bytes by its range. For example, 0xE9 becomes 0xC3
// 0xA9: 233 >> 6 = 3 gives 0xC3, and 233 & 0x3F = 0x29 gives 0xA9.
void push_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// -1 marks a byte that is not a hex digit; both letter cases are accepted.
int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- fault texts ----------------------------------------------------------------------------

std::string format_double(double value) {
  // Special values are named before to_chars, whose scientific output the layout code below
  // expects.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, then laid out as d.ddd, 0.000ddd or d.ddde±x.
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double; for
  // example, 1234.5 gives "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos))
    if (ch != '.') digits.push_back(ch);
  int exp = 0;
  // The '+' of a positive exponent is skipped because from_chars for integers does not accept a
  // leading plus sign.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int length = static_cast<int>(digits.size());
  const int k = exp - length + 1;  // value = digits * 10^k
  const int kk = length + k;       // 10^(kk-1) <= value < 10^kk
  // Zero, including -0.0, whose sign is already in `out`, prints as "0.0" or "-0.0".
  if (digits == "0") return out + "0.0";
  // The branches, traced: 100.0 has digits "1", k = 2 and kk = 3, so the first branch gives
  // "100.0"; 1234.5 has digits "12345", k = -1 and kk = 4, so the second gives "1234.5"; 0.001 has
  // kk = -2, so the third gives "0.001"; 1e-6 has kk = -5 and 1e20 has kk = 21, so both fall to
  // the last branch as "1e-6" and "1e20".
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string unexpected_float(double value) { return "floating point `" + format_double(value) + "`"; }

std::string unexpected_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size();) {
    const std::uint32_t c = base::decode_code_point(s, i);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          push_utf8(out, c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
// Lists the accepted names by count: none gives "nothing", one a single name, two "`a` or `b`",
// and three or more "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& expected) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  if (expected.empty()) return out + "nothing";
  if (expected.size() == 1) return out + "`" + std::string(expected[0]) + "`";
  if (expected.size() == 2)
    return out + "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(expected[i]) + "`";
  }
  return out;
}

// ---- Content ---------------------------------------------------------------------------------

std::string Content::unexpected() const {
  // Names the value as an error message does, e.g. "integer `5`" or "map"; a container is named
  // only by its kind, never by its contents.
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return b ? "boolean `true`" : "boolean `false`";
    case Kind::U64: return integer_text(u);
    case Kind::I64: return integer_text(i);
    case Kind::F64: return unexpected_float(f);
    case Kind::Big: return "integer `" + s + "`";
    case Kind::String: return unexpected_string(s);
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
  }
  return "null";
}

// Converts the parsed tree to nlohmann::json. A repeated map key is assigned in order, so its last
// value is the one kept.
nlohmann::json Content::to_json() const {
  switch (kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return b;
    case Kind::U64: return u;
    case Kind::I64: return i;
    case Kind::F64: return f;
    // Big holds integer text beyond the 64-bit range. It becomes its nearest double, or an
    // infinity with its sign when from_chars reports it out of range, because from_chars then
    // leaves `d` unchanged.
    case Kind::Big: {
      double d = 0;
      if (std::from_chars(s.data(), s.data() + s.size(), d).ec == std::errc::result_out_of_range)
        d = s.front() == '-' ? -HUGE_VAL : HUGE_VAL;
      return d;
    }
    case Kind::String: return s;
    case Kind::Seq: {
      auto a = nlohmann::json::array();
      for (const auto& e : seq) a.push_back(e.to_json());
      return a;
    }
    case Kind::Map: {
      auto o = nlohmann::json::object();
      for (const auto& [k, v] : map) o[k] = v.to_json();
      return o;
    }
  }
  return nullptr;
}

// The same wording as Content::unexpected for numbers, so errors read alike on both paths.
std::string Reader::Number::unexpected() const {
  switch (kind) {
    case Kind::U64: return integer_text(u);
    case Kind::I64: return integer_text(i);
    case Kind::F64: return unexpected_float(f);
    case Kind::Big: return "integer `" + std::string(text) + "`";
  }
  return {};
}

// ---- positions -------------------------------------------------------------------------------

Reader::Position Reader::position_of(std::size_t at) const {
  // A fault on a byte counts that byte in its line (a line feed ends its own line); the end of the
  // text counts the bytes of its last line, 0 when the text ends at the start of a line.
  const bool end = at >= text_.size();
  const std::string_view before = text_.substr(0, end ? text_.size() : at);
  const auto nl = before.rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return {line, before.size() - start + (end ? 0 : 1)};
}

// Sets fault_positioned_ so that fix and read_struct later pass the message on as it is.
Err Reader::positioned(std::string message, std::size_t at) {
  const auto p = position_of(at);
  fault_positioned_ = true;
  return Err{message + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column)};
}

// Points at the byte just consumed, or at the first byte when nothing has been consumed yet.
Err Reader::error_here(std::string_view code) { return positioned(std::string(code), index_ ? index_ - 1 : 0); }

// Points at the byte under the cursor, which has not been consumed.
Err Reader::peek_error(std::string_view code) { return positioned(std::string(code), index_); }

Err Reader::eof_error(std::string_view code) { return positioned(std::string(code), text_.size()); }

// Adds the position of the last consumed byte only to a message that has none yet; a message that
// already has a position is left as it is.
Err Reader::fix(std::string message) {
  if (fault_positioned_) return Err{std::move(message)};
  return positioned(std::move(message), index_ ? index_ - 1 : 0);
}

// ---- lexing ----------------------------------------------------------------------------------

int Reader::parse_whitespace() {
  // Skips only the four JSON whitespace bytes and leaves the cursor on the next byte, which is
  // answered as 0 to 255 without being consumed; -1 at the end of the text.
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

Result<void> Reader::take_colon() {
  // next_key leaves the colon unconsumed, so whichever value read comes next takes it here;
  // outside a map nothing is pending, and the same reads work at the top level.
  if (!colon_pending_) return {};
  colon_pending_ = false;
  const int c = parse_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return peek_error("EOF while parsing an object");
  return peek_error("expected `:`");
}

// Matches the rest of a literal after its first letter has been consumed. A wrong byte is consumed
// first so that error_here points at it, e.g. "nul!" fails on the '!'.
Result<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return eof_error("EOF while parsing a value");
    const char c = text_[index_++];
    if (c != expected) return error_here("expected ident");
  }
  return {};
}

// ---- numbers ---------------------------------------------------------------------------------

Result<Reader::NumberText> Reader::scan_number() {
  // Checks the JSON number grammar and records where the number starts and ends, its count of
  // integer digits, its sign, whether it is a float, and its exponent; no value is converted here.
  NumberText n{index_, 0, false, false, 0, 0};
  if (peek() == '-') {
    n.negative = true;
    eat();
  }
  if (at_end()) return eof_error("EOF while parsing a value");
  const auto first = static_cast<unsigned char>(text_[index_++]);
  if (first == '0') {
    const unsigned char d = peek_or_null();
    // A leading zero may not be followed by a digit: "01" fails on the '1'.
    if (d >= '0' && d <= '9') return peek_error("invalid number");
    n.int_digits = 1;
  } else if (first >= '1' && first <= '9') {
    n.int_digits = 1 + skip_digits();
  } else {
    return error_here("invalid number");
  }
  if (peek_or_null() == '.') {
    eat();
    n.is_float = true;
    // A decimal point needs at least one digit after it, so "1." and "1.e5" fail.
    if (skip_digits() == 0) {
      if (at_end()) return eof_error("EOF while parsing a value");
      return peek_error("invalid number");
    }
  }
  const unsigned char e = peek_or_null();
  if (e == 'e' || e == 'E') {
    eat();
    n.is_float = true;
    bool negative_exp = false;
    const unsigned char sign = peek_or_null();
    if (sign == '+' || sign == '-') {
      negative_exp = sign == '-';
      eat();
    }
    if (at_end()) return eof_error("EOF while parsing a value");
    const auto d = static_cast<unsigned char>(text_[index_++]);
    if (d < '0' || d > '9') return error_here("invalid number");
    std::int64_t exp = d - '0';
    const std::size_t from = index_;
    skip_digits();
    for (std::size_t i = from; i < index_; ++i)
      exp = std::min<std::int64_t>(exp * 10 + (text_[i] - '0'), std::int64_t{1} << 40);
    n.exponent = negative_exp ? -exp : exp;
  }
  n.end = index_;
  return n;
}

namespace {

// Whether a number that no double holds lies beyond the largest (else it is below the smallest,
// and its nearest double is zero): the decimal magnitude of its first significant digit decides.
bool beyond_largest_double(std::string_view t) {
  // Called only for numbers that from_chars reports out of range. magnitude is the count of
  // integer digits of a non-zero integer part, or minus the count of zeros after "0." in a
  // fraction, plus the exponent: "1e400" gives 1 + 400 > 0, so beyond the largest double;
  // "12e-330" gives 2 - 330, so below the smallest, which reads as zero.
  std::size_t i = t.front() == '-' ? 1 : 0;
  std::int64_t magnitude = 0;
  if (t[i] != '0') {
    const std::size_t s = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    magnitude = static_cast<std::int64_t>(i - s);
  } else {
    ++i;
    if (i < t.size() && t[i] == '.') {
      ++i;
      const std::size_t s = i;
      while (i < t.size() && t[i] == '0') ++i;
      // A fraction of only zeros is zero, never too large.
      if (i == t.size() || t[i] < '1' || t[i] > '9') return false;  // zero
      magnitude = -static_cast<std::int64_t>(i - s);
    }
  }
  while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    std::int64_t exp = 0;
    // Capped at 2^40 like the exponent in scan_number, so that the sum cannot overflow.
    for (; i < t.size(); ++i) exp = std::min<std::int64_t>(exp * 10 + (t[i] - '0'), std::int64_t{1} << 40);
    magnitude += negative ? -exp : exp;
  }
  return magnitude > 0;
}

}  // namespace

// Converts exactly the scanned span. When from_chars reports the value out of range it leaves `f`
// unchanged, so the result is chosen here: an error at the number's last byte if the number is too
// large, or a zero with the number's sign if it is too small.
Result<double> Reader::to_double(const NumberText& n) {
  double f = 0;
  const char* begin = text_.data() + n.start;
  const auto res = std::from_chars(begin, text_.data() + n.end, f);
  if (res.ec == std::errc::result_out_of_range) {
    if (beyond_largest_double(text_.substr(n.start, n.end - n.start)))
      return positioned("number out of range", n.end - 1);
    return n.negative ? -0.0 : 0.0;
  }
  return f;
}

Result<void> Reader::check_range(const NumberText& n) {
  // Below 10^308 every number is in range; only longer ones need the conversion.
  if (static_cast<std::int64_t>(n.int_digits) + std::max<std::int64_t>(n.exponent, 0) <= 308) return {};
  auto f = to_double(n);
  if (!f) return Err{f.take_error()};
  return {};
}

// A float becomes a double, failing when it is too large. An integer is accumulated digit by digit
// in 64 bits and reported as U64, I64, or Big (its text only) when it fits in neither.
Result<Reader::Number> Reader::parse_any_number() {
  auto scanned = scan_number();
  if (!scanned) return Err{scanned.take_error()};
  const NumberText& n = *scanned;
  if (n.is_float) {
    auto f = to_double(n);
    if (!f) return Err{f.take_error()};
    return Number{Number::Kind::F64, 0, 0, *f, {}};
  }
  // An integer at any size; -0 is the integer 0.
  const std::size_t digits_start = n.start + (n.negative ? 1 : 0);
  std::uint64_t significand = 0;
  // The largest 64-bit value has 20 digits, so a longer integer is Big without running the loop.
  bool big = n.int_digits > 20;
  for (std::size_t i = digits_start; !big && i < n.end; ++i) {
    const std::uint64_t digit = static_cast<unsigned char>(text_[i]) - '0';
    if (overflow10(significand, digit, kU64Max)) big = true;
    significand = significand * 10 + digit;
  }
  const std::uint64_t kI64MinMagnitude = std::uint64_t{1} << 63;
  // A negative magnitude above 2^63 does not fit in int64. Exactly 2^63 does:
  // "-9223372036854775808" becomes the minimum int64 through the unsigned negation at the end.
  if (big || (n.negative && significand > kI64MinMagnitude)) {
    const std::string_view text = text_.substr(n.start, n.end - n.start);
    // For a generic value, only the range check matters here; the double itself is computed again
    // by Content::to_json.
    if (dynamic_) {
      // A dynamic value holds it as its nearest double, when there is one.
      auto f = to_double(n);
      if (!f) return Err{f.take_error()};
    }
    return Number{Number::Kind::Big, 0, 0, 0, text};
  }
  // "-0" yields U64 0, so an unsigned read accepts it.
  if (!n.negative || significand == 0) return Number{Number::Kind::U64, significand, 0, 0, {}};
  return Number{Number::Kind::I64, 0, static_cast<std::int64_t>(0 - significand), 0, {}};
}

// ---- strings ---------------------------------------------------------------------------------

Result<std::uint16_t> Reader::decode_hex_escape() {
  // Reads exactly four hex digits, most significant first, e.g. "00e9" gives 0xE9; a short or
  // non-hex run fails on the offending byte.
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return eof_error("EOF while parsing a string");
    const int v = hex_val(static_cast<unsigned char>(text_[index_++]));
    if (v < 0) return error_here("invalid escape");
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

Result<void> Reader::parse_escape(std::string* out, bool surrogates) {
  if (at_end()) return eof_error("EOF while parsing a string");
  const char c = text_[index_++];
  char simple = 0;
  switch (c) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return error_here("invalid escape");
  }
  if (c != 'u') {
    if (out) out->push_back(simple);
    return {};
  }
  auto n = decode_hex_escape();
  if (!n) return Err{n.take_error()};
  if (!surrogates) return {};
  // A low surrogate is refused when it is not preceded by a high one.
  if (*n >= 0xDC00 && *n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (*n < 0xD800 || *n > 0xDBFF) {
    if (out) push_utf8(*out, *n);
    return {};
  }
  const std::uint16_t n1 = *n;
  if (at_end()) return eof_error("EOF while parsing a string");
  // The wrong byte is consumed so that error_here points at it rather than at the escape before
  // it.
  if (text_[index_] != '\\') {
    eat();
    return error_here("unexpected end of hex escape");
  }
  eat();
  if (at_end()) return eof_error("EOF while parsing a string");
  if (text_[index_] != 'u') {
    eat();
    return error_here("unexpected end of hex escape");
  }
  eat();
  auto n2 = decode_hex_escape();
  if (!n2) return Err{n2.take_error()};
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (out)
    push_utf8(*out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | static_cast<std::uint32_t>(*n2 - 0xDC00)) + 0x10000);
  return {};
}

// Stops on a quote, a backslash or a control byte below 0x20; bytes of 0x80 and above pass through
// unchecked.
void Reader::skip_to_escape() {
  while (index_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"' || c == '\\' || c < 0x20) return;
    ++index_;
  }
}

// Called after the opening quote. The plain runs between escapes are appended in one piece each,
// and the cursor ends just past the closing quote.
Result<std::string> Reader::parse_str() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    skip_to_escape();
    if (at_end()) return eof_error("EOF while parsing a string");
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      TAVO_TRY(parse_escape(&out, true));
      start = index_;
      continue;
    }
    return peek_error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

Result<void> Reader::ignore_str(bool strict) {
  for (;;) {
    skip_to_escape();
    if (at_end()) return eof_error("EOF while parsing a string");
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (at_end()) return eof_error("EOF while parsing a string");
      switch (text_[index_]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++index_;
          continue;
        case 'u':
          if (strict) break;
          ++index_;
          TAVO_TRY(decode_hex_escape());
          continue;
        default: break;
      }
      TAVO_TRY(parse_escape(nullptr, true));
      continue;
    }
    return peek_error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---- values ----------------------------------------------------------------------------------

Err Reader::peek_invalid_type(std::string_view expected) {
  // Reads the offending scalar so that the error can name it, e.g. "invalid type: integer `5`,
  // expected a string". A malformed value reports its own syntax error instead. A container is not
  // read, and its error points at its bracket.
  const unsigned char c = peek_or_null();
  std::string found;
  switch (c) {
    case 'n': {
      eat();
      if (auto r = parse_ident("ull"); !r) return Err{r.take_error()};
      found = "null";
      break;
    }
    case 't': {
      eat();
      if (auto r = parse_ident("rue"); !r) return Err{r.take_error()};
      found = "boolean `true`";
      break;
    }
    case 'f': {
      eat();
      if (auto r = parse_ident("alse"); !r) return Err{r.take_error()};
      found = "boolean `false`";
      break;
    }
    case '-': {
      auto n = parse_any_number();
      if (!n) return Err{n.take_error()};
      found = n->unexpected();
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return Err{s.take_error()};
      found = unexpected_string(*s);
      break;
    }
    case '[': return positioned(invalid_type("sequence", expected), index_);
    case '{': return positioned(invalid_type("map", expected), index_);
    default:
      if (c >= '0' && c <= '9') {
        auto n = parse_any_number();
        if (!n) return Err{n.take_error()};
        found = n->unexpected();
        break;
      }
      return peek_error("expected value");
  }
  // Positioned at the last byte of the value that was read.
  return fix(invalid_type(found, expected));
}

Result<bool> Reader::read_bool() {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  if (c == 't') {
    eat();
    TAVO_TRY(parse_ident("rue"));
    return true;
  }
  if (c == 'f') {
    eat();
    TAVO_TRY(parse_ident("alse"));
    return false;
  }
  return peek_invalid_type("a boolean");
}

// For example, read_u8 on 300 gives "invalid value: integer `300`, expected u8" and on -1 an
// invalid value, while 1.5 is an invalid type because it is a float rather than an integer. A Big
// integer is out of range for every target.
Result<std::uint64_t> Reader::read_unsigned(std::string_view expected, std::uint64_t max) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  // A leading '-' is let through so that negative numbers are reported by their value rather than
  // as the wrong type.
  if (c != '-' && (c < '0' || c > '9')) return peek_invalid_type(expected);
  auto parsed = parse_any_number();
  if (!parsed) return Err{parsed.take_error()};
  const Number n = *parsed;
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > max) return fix(invalid_value(integer_text(n.u), expected));
      return n.u;
    case Number::Kind::I64: return fix(invalid_value(integer_text(n.i), expected));
    case Number::Kind::F64: return fix(invalid_type(unexpected_float(n.f), expected));
    case Number::Kind::Big: return fix(invalid_value(n.unexpected(), expected));
  }
  return std::uint64_t{0};
}

Result<std::uint64_t> Reader::read_u64() { return read_unsigned("u64", kU64Max); }

Result<std::uint32_t> Reader::read_u32() {
  auto v = read_unsigned("u32", 0xFFFFFFFFu);
  if (!v) return Err{v.take_error()};
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint8_t> Reader::read_u8() {
  auto v = read_unsigned("u8", 0xFFu);
  if (!v) return Err{v.take_error()};
  return static_cast<std::uint8_t>(*v);
}

Result<std::string> Reader::read_string() {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  if (c != '"') return peek_invalid_type("a string");
  eat();
  return parse_str();
}

// The colon is taken here first, so the inner read finds nothing pending. Only a literal null
// gives an empty optional; anything else goes to the inner read, which skips the same whitespace
// again.
template <class T, class Read>
Result<std::optional<T>> Reader::read_optional(Read read) {
  TAVO_TRY(take_colon());
  if (parse_whitespace() == 'n') {
    eat();
    TAVO_TRY(parse_ident("ull"));
    return std::optional<T>{};
  }
  auto v = read();
  if (!v) return Err{v.take_error()};
  return std::optional<T>{std::move(*v)};
}

Result<std::optional<std::string>> Reader::read_optional_string() {
  return read_optional<std::string>([this] { return read_string(); });
}

Result<std::optional<std::uint64_t>> Reader::read_optional_u64() {
  return read_optional<std::uint64_t>([this] { return read_u64(); });
}

Result<std::optional<bool>> Reader::read_optional_bool() {
  return read_optional<bool>([this] { return read_bool(); });
}

// Answers the index of the name that equals the string exactly; an unknown name fails, positioned
// at its closing quote.
Result<std::size_t> Reader::read_variant(const std::vector<std::string_view>& variants) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  if (c != '"') return peek_invalid_type("variant identifier");
  eat();
  auto s = parse_str();
  if (!s) return Err{s.take_error()};
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (*s == variants[i]) return i;
  return fix(unknown_variant(*s, variants));
}

Result<void> Reader::enter() {
  // Counts down one level per opened container; reaching zero fails at the bracket before it is
  // consumed. read_struct pairs it with leave().
  if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
  return {};
}

// Runs after a sequence visitor returns. A comma means the visitor took fewer elements than the
// text holds: the next element is reported as trailing characters, or as a trailing comma when a
// ']' follows the comma.
Result<void> Reader::end_seq() {
  const int c = parse_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    // The element after the last one the record takes is "trailing characters"; the text may also
    // end before it does.
    eat();
    const int next = parse_whitespace();
    if (next == ']') return peek_error("trailing comma");
    if (next < 0) return peek_error("EOF while parsing a value");
    return peek_error("trailing characters");
  }
  if (c < 0) return peek_error("EOF while parsing a list");
  return peek_error("trailing characters");
}

// Runs after a map visitor returns. A map visitor normally stops when next_key reports '}' without
// consuming it, and here the brace is consumed.
Result<void> Reader::end_map() {
  const int c = parse_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return peek_error("trailing comma");
  if (c < 0) return peek_error("EOF while parsing an object");
  return peek_error("trailing characters");
}

// first_ makes a comma required between keys and forbidden before the first one: "{,}" fails with
// "key must be a string". A closing brace is not consumed, and at_close_ records that the map
// ended there.
Result<std::optional<std::string>> MapAccess::next_key() {
  Reader& r = r_;
  int c = r.parse_whitespace();
  if (c == '}') {
    at_close_ = true;
    return std::optional<std::string>{};
  }
  if (c == ',' && !first_) {
    r.eat();
    c = r.parse_whitespace();
  } else if (c >= 0) {
    if (!first_) return r.peek_error("expected `,` or `}`");
    first_ = false;
  } else {
    return r.peek_error("EOF while parsing an object");
  }
  if (c == '"') {
    r.eat();
    auto key = r.parse_str();
    if (!key) return Err{key.take_error()};
    // The value's reader will consume the colon through take_colon.
    r.colon_pending_ = true;
    return std::optional<std::string>{std::move(*key)};
  }
  if (c == '}') return r.peek_error("trailing comma");
  if (c < 0) return r.peek_error("EOF while parsing a value");
  return r.peek_error("key must be a string");
}

// Mirrors next_key for sequences: answers false at an unconsumed ']', otherwise true with the
// cursor on the next element.
Result<bool> SeqAccess::next_element() {
  Reader& r = r_;
  int c = r.parse_whitespace();
  if (c == ']') {
    at_close_ = true;
    return false;
  }
  if (c == ',' && !first_) {
    r.eat();
    c = r.parse_whitespace();
  } else if (c >= 0) {
    if (!first_) return r.peek_error("expected `,` or `]`");
    first_ = false;
  } else {
    return r.peek_error("EOF while parsing a list");
  }
  if (c == ']') return r.peek_error("trailing comma");
  if (c < 0) return r.peek_error("EOF while parsing a value");
  return true;
}

// Opens a map or, when on_seq is given, a sequence, and runs the visitor. A visitor error without
// a position gets one: the closing bracket when the container ended there (e.g. a missing field),
// otherwise the last consumed byte.
Result<void> Reader::read_struct(std::string_view expecting, const MapVisit& on_map, const SeqVisit& on_seq) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  if (c == '{' || (c == '[' && on_seq)) {
    TAVO_TRY(enter());
    eat();
    Result<void> visited;
    bool at_close = false;
    if (c == '{') {
      MapAccess m(*this);
      visited = on_map(m);
      at_close = m.at_close_;
    } else {
      SeqAccess s(*this);
      visited = on_seq(s);
      at_close = s.at_close_;
    }
    // leave() runs before the result is checked, so the depth is restored on failure as well.
    leave();
    if (!visited) {
      if (fault_positioned_) return visited;
      // Found at the end of the container (a missing field, a length): its closing bracket.
      if (at_close) return positioned(visited.take_error(), index_);
      return fix(visited.take_error());
    }
    return c == '{' ? end_map() : end_seq();
  }
  return peek_invalid_type(expecting);
}

Result<void> Reader::read_any_container(std::string_view expecting, const MapVisit& on_map, const SeqVisit& on_seq) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  // read_struct takes the colon again, but it is already consumed, so nothing is read twice.
  if (c == '{' || c == '[') return read_struct(expecting, on_map, on_seq);
  // A scalar is read whole first, then refused as the wrong kind.
  auto v = read_content();
  if (!v) return Err{v.take_error()};
  return fix(invalid_type(v->unexpected(), expecting));
}

// Reads any value into a Content tree. Containers recurse through read_struct, so nesting is
// bounded by remaining_depth_. Map members keep their order, including repeated keys.
Result<void> Reader::content_value(Content& out) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  switch (c) {
    case 'n': eat(); TAVO_TRY(parse_ident("ull")); out.kind = Content::Kind::Null; return {};
    case 't': eat(); TAVO_TRY(parse_ident("rue")); out.kind = Content::Kind::Bool; out.b = true; return {};
    case 'f': eat(); TAVO_TRY(parse_ident("alse")); out.kind = Content::Kind::Bool; out.b = false; return {};
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return Err{s.take_error()};
      out.kind = Content::Kind::String;
      out.s = std::move(*s);
      return {};
    }
    case '[':
    case '{':
      // The expected-type text is never used: c is a bracket here, so read_struct always opens a
      // container.
      return read_struct(
          "", [&](MapAccess& map) -> Result<void> {
            out.kind = Content::Kind::Map;
            for (;;) {
              auto key = map.next_key();
              if (!key) return Err{key.take_error()};
              if (!*key) return {};
              Content v;
              TAVO_TRY(content_value(v));
              out.map.push_back(ContentMember{std::move(**key), std::move(v)});
            }
          },
          [&](SeqAccess& seq) -> Result<void> {
            out.kind = Content::Kind::Seq;
            for (;;) {
              auto more = seq.next_element();
              if (!more) return Err{more.take_error()};
              if (!*more) return {};
              Content e;
              TAVO_TRY(content_value(e));
              out.seq.push_back(std::move(e));
            }
          });
    default: {
      // Any other byte cannot start a value; the error points at it without consuming it.
      if (c != '-' && (c < '0' || c > '9')) return peek_error("expected value");
      auto parsed = parse_any_number();
      if (!parsed) return Err{parsed.take_error()};
      const Number n = *parsed;
      switch (n.kind) {
        case Number::Kind::U64: out.kind = Content::Kind::U64; out.u = n.u; break;
        case Number::Kind::I64: out.kind = Content::Kind::I64; out.i = n.i; break;
        case Number::Kind::F64: out.kind = Content::Kind::F64; out.f = n.f; break;
        case Number::Kind::Big: out.kind = Content::Kind::Big; out.s = std::string(n.text); break;
      }
      return {};
    }
  }
}

Result<Content> Reader::read_content() {
  Content c;
  TAVO_TRY(content_value(c));
  return c;
}

// dynamic_ is cleared before the result is checked, so a failed read does not leave it set for
// later reads.
Result<nlohmann::json> Reader::read_value() {
  dynamic_ = true;
  auto c = read_content();
  dynamic_ = false;
  if (!c) return Err{c.take_error()};
  return c->to_json();
}

Result<void> Reader::skip_value() { return skip(true); }

Result<void> Reader::ignore_value() { return skip(false); }

// Walks nested values with an explicit stack of open brackets. After each value, the inner loop
// closes finished containers and stops before the next element or key. `opened` marks a container
// just opened, whose first element needs no comma. For example, "[1,{}]" pushes '[', scans 1,
// takes the comma, pushes '{', then pops '}' and ']' and returns.
Result<void> Reader::skip(bool strict) {
  TAVO_TRY(take_colon());
  // Iterative, so that a value without the nesting limit cannot exhaust the stack.
  std::vector<char> stack;
  for (;;) {
    const int c = parse_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    bool opened = false;
    switch (c) {
      case 'n': eat(); TAVO_TRY(parse_ident("ull")); break;
      case 't': eat(); TAVO_TRY(parse_ident("rue")); break;
      case 'f': eat(); TAVO_TRY(parse_ident("alse")); break;
      case '"': eat(); TAVO_TRY(ignore_str(strict)); break;
      case '[':
      case '{':
        // Only strict skipping touches the depth count, and it is restored by leave() when the
        // bracket closes.
        if (strict && --remaining_depth_ == 0) return peek_error("recursion limit exceeded");
        eat();
        stack.push_back(static_cast<char>(c));
        opened = true;
        break;
      default: {
        if (c != '-' && (c < '0' || c > '9')) return peek_error("expected value");
        auto n = scan_number();
        if (!n) return Err{n.take_error()};
        if (strict && n->is_float) TAVO_TRY(check_range(*n));
        break;
      }
    }
    if (stack.empty()) return {};
    // Close finished containers; stop before the next element or key.
    for (;;) {
      const char frame = stack.back();
      const char close = frame == '[' ? ']' : '}';
      const int n = parse_whitespace();
      if (n == close) {
        eat();
        stack.pop_back();
        if (strict) leave();
        if (stack.empty()) return {};
        opened = false;
        continue;
      }
      if (opened) {
        if (n < 0) return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        break;
      }
      if (n == ',') {
        eat();
        // A comma directly before the closing bracket fails here, before the loop reads anything
        // else.
        if (parse_whitespace() == close) return peek_error("trailing comma");
        break;
      }
      if (n < 0) return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    // Inside an object, the key and its colon are consumed here, so the next pass of the outer
    // loop reads the member's value.
    if (stack.back() == '{') {
      const int k = parse_whitespace();
      if (k < 0) return peek_error(opened ? "EOF while parsing an object" : "EOF while parsing a value");
      if (k != '"') return peek_error("key must be a string");
      eat();
      TAVO_TRY(ignore_str(strict));
      const int colon = parse_whitespace();
      if (colon == ':') {
        eat();
      } else if (colon < 0) {
        return peek_error("EOF while parsing an object");
      } else {
        return peek_error("expected `:`");
      }
    }
  }
}

// Any non-whitespace byte after the value fails, pointing at that byte.
Result<void> Reader::finish() {
  if (parse_whitespace() >= 0) return peek_error("trailing characters");
  return {};
}

}  // namespace tavo::json
