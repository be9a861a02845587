#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavo::json {
namespace {

constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

bool overflow10(std::uint64_t a, std::uint64_t b, std::uint64_t max) {
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

std::string integer_text(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string integer_text(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }

const double* pow10_table() {
  static const auto table = [] {
    static double t[309];
    // Each power is the correctly rounded double of 10^i, as a literal would give it.
    for (int i = 0; i < 309; ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "1e%d", i);
      t[i] = std::strtod(buf, nullptr);
    }
    return t;
  }();
  return table;
}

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

int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one UTF-8 sequence of valid text at s[i]; advances i.
std::uint32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  std::uint32_t c;
  std::size_t n;
  if (b0 < 0x80) { c = b0; n = 1; }
  else if (b0 < 0xE0 && i + 1 < s.size()) { c = ((b0 & 0x1Fu) << 6) | cont(1); n = 2; }
  else if (b0 < 0xF0 && i + 2 < s.size()) { c = ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2); n = 3; }
  else if (i + 3 < s.size()) { c = ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3); n = 4; }
  else { c = 0xFFFD; n = 1; }
  i += n;
  return c;
}

}  // namespace

// ---- fault texts ----------------------------------------------------------------------------

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, then laid out as d.ddd, 0.000ddd or d.ddde±x.
  char buf[64];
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
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int length = static_cast<int>(digits.size());
  const int k = exp - length + 1;  // value = digits * 10^k
  const int kk = length + k;       // 10^(kk-1) <= value < 10^kk
  if (digits == "0") return out + "0.0";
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
    const std::uint32_t c = decode_utf8(s, i);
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
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return b ? "boolean `true`" : "boolean `false`";
    case Kind::U64: return integer_text(u);
    case Kind::I64: return integer_text(i);
    case Kind::F64: return unexpected_float(f);
    case Kind::String: return unexpected_string(s);
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
  }
  return "null";
}

nlohmann::json Content::to_json() const {
  switch (kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return b;
    case Kind::U64: return u;
    case Kind::I64: return i;
    case Kind::F64: return f;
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

std::string Reader::Number::unexpected() const {
  switch (kind) {
    case Kind::U64: return integer_text(u);
    case Kind::I64: return integer_text(i);
    case Kind::F64: return unexpected_float(f);
  }
  return {};
}

// ---- positions -------------------------------------------------------------------------------

Reader::Position Reader::position_of(std::size_t i) const {
  const std::string_view before = text_.substr(0, i);
  const auto nl = before.rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < start; ++k)
    if (text_[k] == '\n') ++line;
  return {line, i - start};
}

Err Reader::positioned(std::string message, std::size_t index) {
  const auto p = position_of(index);
  fault_positioned_ = true;
  return Err{message + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column)};
}

Err Reader::error_here(std::string_view code) { return positioned(std::string(code), index_); }

Err Reader::peek_error(std::string_view code) {
  return positioned(std::string(code), std::min(text_.size(), index_ + 1));
}

Err Reader::fix(std::string message) {
  if (fault_positioned_) return Err{std::move(message)};
  return positioned(std::move(message), index_);
}

// ---- lexing ----------------------------------------------------------------------------------

int Reader::parse_whitespace() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

Result<void> Reader::take_colon() {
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

Result<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return error_here("EOF while parsing a value");
    const char c = text_[index_++];
    if (c != expected) return error_here("expected ident");
  }
  return {};
}

Result<Reader::Number> Reader::parse_integer(bool positive) {
  if (at_end()) return error_here("EOF while parsing a value");
  const unsigned char c = static_cast<unsigned char>(text_[index_++]);
  if (c == '0') {
    const unsigned char n = peek_or_null();
    if (n >= '0' && n <= '9') return peek_error("invalid number");
    return parse_number(positive, 0);
  }
  if (c >= '1' && c <= '9') {
    std::uint64_t significand = c - '0';
    for (;;) {
      const unsigned char n = peek_or_null();
      if (n >= '0' && n <= '9') {
        const std::uint64_t digit = n - '0';
        if (overflow10(significand, digit, kU64Max)) {
          auto f = parse_long_integer(positive, significand);
          if (!f) return Err{f.take_error()};
          return Number{Number::Kind::F64, 0, 0, *f};
        }
        eat();
        significand = significand * 10 + digit;
      } else {
        return parse_number(positive, significand);
      }
    }
  }
  return error_here("invalid number");
}

Result<Reader::Number> Reader::parse_any_number() {
  if (peek() == '-') {
    eat();
    return parse_integer(false);
  }
  return parse_integer(true);
}

Result<Reader::Number> Reader::parse_number(bool positive, std::uint64_t significand) {
  const unsigned char n = peek_or_null();
  if (n == '.' || n == 'e' || n == 'E') {
    auto f = n == '.' ? parse_decimal(positive, significand, 0) : parse_exponent(positive, significand, 0);
    if (!f) return Err{f.take_error()};
    return Number{Number::Kind::F64, 0, 0, *f};
  }
  if (positive) return Number{Number::Kind::U64, significand, 0, 0};
  const auto neg = static_cast<std::int64_t>(0 - significand);
  // Beyond i64, and -0, read as floating point.
  if (neg >= 0) return Number{Number::Kind::F64, 0, 0, -static_cast<double>(significand)};
  return Number{Number::Kind::I64, 0, neg, 0};
}

Result<double> Reader::parse_decimal(bool positive, std::uint64_t significand, int exponent_before) {
  eat();
  int exponent_after = 0;
  for (;;) {
    const unsigned char c = peek_or_null();
    if (c < '0' || c > '9') break;
    const std::uint64_t digit = c - '0';
    if (overflow10(significand, digit, kU64Max))
      return parse_decimal_overflow(positive, significand, exponent_before + exponent_after);
    eat();
    significand = significand * 10 + digit;
    exponent_after -= 1;
  }
  if (exponent_after == 0) {
    if (!at_end()) return peek_error("invalid number");
    return peek_error("EOF while parsing a value");
  }
  const int exponent = exponent_before + exponent_after;
  const unsigned char c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

Result<double> Reader::parse_exponent(bool positive, std::uint64_t significand, int starting_exp) {
  eat();
  bool positive_exp = true;
  const unsigned char sign = peek_or_null();
  if (sign == '+') {
    eat();
  } else if (sign == '-') {
    eat();
    positive_exp = false;
  }
  if (at_end()) return error_here("EOF while parsing a value");
  const unsigned char next = static_cast<unsigned char>(text_[index_++]);
  if (next < '0' || next > '9') return error_here("invalid number");
  std::int32_t exp = next - '0';
  for (;;) {
    const unsigned char c = peek_or_null();
    if (c < '0' || c > '9') break;
    eat();
    const std::int32_t digit = c - '0';
    if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10))
      return parse_exponent_overflow(positive, significand == 0, positive_exp);
    exp = exp * 10 + digit;
  }
  std::int64_t final_exp = positive_exp ? std::int64_t{starting_exp} + exp : std::int64_t{starting_exp} - exp;
  final_exp = std::clamp<std::int64_t>(final_exp, INT32_MIN, INT32_MAX);
  return f64_from_parts(positive, significand, static_cast<int>(final_exp));
}

Result<double> Reader::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp) {
  if (!zero_significand && positive_exp) return error_here("number out of range");
  for (;;) {
    const unsigned char c = peek_or_null();
    if (c < '0' || c > '9') break;
    eat();
  }
  return positive ? 0.0 : -0.0;
}

Result<double> Reader::parse_long_integer(bool positive, std::uint64_t significand) {
  int exponent = 0;
  for (;;) {
    const unsigned char c = peek_or_null();
    if (c >= '0' && c <= '9') {
      eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent);
    } else {
      return f64_from_parts(positive, significand, exponent);
    }
  }
}

Result<double> Reader::parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent) {
  for (;;) {
    const unsigned char c = peek_or_null();
    if (c < '0' || c > '9') break;
    eat();
  }
  const unsigned char c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

Result<double> Reader::f64_from_parts(bool positive, std::uint64_t significand, int exponent) {
  // Scaling by powers of ten in double arithmetic; the values it gives are the values named in
  // fault texts, so the method is kept as it is rather than made exact.
  double f = static_cast<double>(significand);
  const double* pow10 = pow10_table();
  for (;;) {
    const auto mag = static_cast<std::uint32_t>(exponent < 0 ? -static_cast<std::int64_t>(exponent) : exponent);
    if (mag < 309) {
      if (exponent >= 0) {
        f *= pow10[mag];
        if (std::isinf(f)) return error_here("number out of range");
      } else {
        f /= pow10[mag];
      }
      break;
    }
    if (f == 0.0) break;
    if (exponent >= 0) return error_here("number out of range");
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

Result<std::uint16_t> Reader::decode_hex_escape() {
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    return error_here("EOF while parsing a string");
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_val(static_cast<unsigned char>(text_[index_++]));
    if (v < 0) return error_here("invalid escape");
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

Result<void> Reader::parse_escape(std::string& out) {
  if (at_end()) return error_here("EOF while parsing a string");
  const char c = text_[index_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return error_here("invalid escape");
  }
  auto n = decode_hex_escape();
  if (!n) return Err{n.take_error()};
  if (*n >= 0xDC00 && *n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (*n < 0xD800 || *n > 0xDBFF) {
    push_utf8(out, *n);
    return {};
  }
  const std::uint16_t n1 = *n;
  if (at_end()) return error_here("EOF while parsing a string");
  if (text_[index_] != '\\') {
    eat();
    return error_here("unexpected end of hex escape");
  }
  eat();
  if (at_end()) return error_here("EOF while parsing a string");
  if (text_[index_] != 'u') {
    eat();
    return error_here("unexpected end of hex escape");
  }
  eat();
  auto n2 = decode_hex_escape();
  if (!n2) return Err{n2.take_error()};
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  push_utf8(out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | static_cast<std::uint32_t>(*n2 - 0xDC00)) + 0x10000);
  return {};
}

void Reader::skip_to_escape() {
  while (index_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"' || c == '\\' || c < 0x20) return;
    ++index_;
  }
}

Result<std::string> Reader::parse_str() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    skip_to_escape();
    if (at_end()) return error_here("EOF while parsing a string");
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      TAVO_TRY(parse_escape(out));
      start = index_;
      continue;
    }
    ++index_;
    return error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

Result<void> Reader::ignore_str() {
  for (;;) {
    skip_to_escape();
    if (at_end()) return error_here("EOF while parsing a string");
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (at_end()) return error_here("EOF while parsing a string");
      const char e = text_[index_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          auto n = decode_hex_escape();
          if (!n) return Err{n.take_error()};
          break;
        }
        default: return error_here("invalid escape");
      }
      continue;
    }
    // Skipped strings report a control character before consuming it.
    return error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

Result<void> Reader::ignore_integer() {
  const unsigned char c = at_end() ? 0 : static_cast<unsigned char>(text_[index_++]);
  if (c == '0') {
    const unsigned char n = peek_or_null();
    if (n >= '0' && n <= '9') return peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  } else {
    return error_here("invalid number");
  }
  const unsigned char n = peek_or_null();
  if (n == '.') return ignore_decimal();
  if (n == 'e' || n == 'E') return ignore_exponent();
  return {};
}

Result<void> Reader::ignore_decimal() {
  eat();
  bool digit = false;
  while (peek_or_null() >= '0' && peek_or_null() <= '9') {
    eat();
    digit = true;
  }
  if (!digit) return peek_error("invalid number");
  const unsigned char n = peek_or_null();
  if (n == 'e' || n == 'E') return ignore_exponent();
  return {};
}

Result<void> Reader::ignore_exponent() {
  eat();
  const unsigned char s = peek_or_null();
  if (s == '+' || s == '-') eat();
  const unsigned char c = at_end() ? 0 : static_cast<unsigned char>(text_[index_++]);
  if (c < '0' || c > '9') return error_here("invalid number");
  while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  return {};
}

// ---- values ----------------------------------------------------------------------------------

Err Reader::peek_invalid_type(std::string_view expected) {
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
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c >= '0' && c <= '9') {
        auto n = parse_any_number();
        if (!n) return Err{n.take_error()};
        found = n->unexpected();
        break;
      }
      return peek_error("expected value");
  }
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

Result<std::uint64_t> Reader::read_unsigned(std::string_view expected, std::uint64_t max) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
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
  if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
  return {};
}

Result<void> Reader::end_seq() {
  const int c = parse_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (parse_whitespace() == ']') return peek_error("trailing comma");
    return peek_error("trailing characters");
  }
  if (c < 0) return peek_error("EOF while parsing a list");
  return peek_error("trailing characters");
}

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

Result<std::optional<std::string>> MapAccess::next_key() {
  Reader& r = r_;
  int c = r.parse_whitespace();
  if (c == '}') return std::optional<std::string>{};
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
    r.colon_pending_ = true;
    return std::optional<std::string>{std::move(*key)};
  }
  if (c == '}') return r.peek_error("trailing comma");
  if (c < 0) return r.peek_error("EOF while parsing a value");
  return r.peek_error("key must be a string");
}

Result<bool> SeqAccess::next_element() {
  Reader& r = r_;
  int c = r.parse_whitespace();
  if (c == ']') return false;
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

Result<void> Reader::read_struct(std::string_view expecting, const MapVisit& on_map, const SeqVisit& on_seq) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  if (c == '{' || (c == '[' && on_seq)) {
    TAVO_TRY(enter());
    eat();
    Result<void> visited;
    if (c == '{') {
      MapAccess m(*this);
      visited = on_map(m);
    } else {
      SeqAccess s(*this);
      visited = on_seq(s);
    }
    leave();
    // The closing bracket is looked at even after a failed visit, which moves the position.
    const bool visit_positioned = fault_positioned_;
    auto closed = c == '{' ? end_map() : end_seq();
    if (!visited) {
      fault_positioned_ = visit_positioned;
      return fix(visited.take_error());
    }
    if (!closed) return Err{closed.take_error()};
    return {};
  }
  return peek_invalid_type(expecting);
}

Result<void> Reader::read_any_container(std::string_view expecting, const MapVisit& on_map, const SeqVisit& on_seq) {
  TAVO_TRY(take_colon());
  const int c = parse_whitespace();
  if (c < 0) return peek_error("EOF while parsing a value");
  if (c == '{' || c == '[') return read_struct(expecting, on_map, on_seq);
  // A scalar is read whole first, then refused as the wrong kind.
  auto v = read_content();
  if (!v) return Err{v.take_error()};
  return fix(invalid_type(v->unexpected(), expecting));
}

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
      if (c != '-' && (c < '0' || c > '9')) return peek_error("expected value");
      auto parsed = parse_any_number();
      if (!parsed) return Err{parsed.take_error()};
      const Number n = *parsed;
      switch (n.kind) {
        case Number::Kind::U64: out.kind = Content::Kind::U64; out.u = n.u; break;
        case Number::Kind::I64: out.kind = Content::Kind::I64; out.i = n.i; break;
        case Number::Kind::F64: out.kind = Content::Kind::F64; out.f = n.f; break;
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

Result<nlohmann::json> Reader::read_value() {
  auto c = read_content();
  if (!c) return Err{c.take_error()};
  return c->to_json();
}

Result<void> Reader::skip_value() {
  TAVO_TRY(take_colon());
  // Iterative: skipped values have no depth limit.
  std::vector<char> stack;
  for (;;) {
    const int c = parse_whitespace();
    if (c < 0) return peek_error("EOF while parsing a value");
    bool opened = false;
    switch (c) {
      case 'n': eat(); TAVO_TRY(parse_ident("ull")); break;
      case 't': eat(); TAVO_TRY(parse_ident("rue")); break;
      case 'f': eat(); TAVO_TRY(parse_ident("alse")); break;
      case '-': eat(); TAVO_TRY(ignore_integer()); break;
      case '"': eat(); TAVO_TRY(ignore_str()); break;
      case '[':
      case '{':
        eat();
        stack.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c >= '0' && c <= '9') {
          TAVO_TRY(ignore_integer());
          break;
        }
        return peek_error("expected value");
    }
    if (stack.empty()) return {};
    bool accept_comma = !opened;
    char frame = stack.back();
    // Close finished containers; stop at the next value to read.
    for (;;) {
      const int n = parse_whitespace();
      if (n == ',' && accept_comma) {
        eat();
        break;
      }
      if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) {
        eat();
        stack.pop_back();
        if (stack.empty()) return {};
        frame = stack.back();
        accept_comma = true;
        continue;
      }
      if (n < 0) return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      const int k = parse_whitespace();
      if (k == '"') {
        eat();
      } else if (k < 0) {
        return peek_error("EOF while parsing an object");
      } else {
        return peek_error("key must be a string");
      }
      TAVO_TRY(ignore_str());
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

Result<void> Reader::finish() {
  if (parse_whitespace() >= 0) return peek_error("trailing characters");
  return {};
}

}  // namespace tavo::json
