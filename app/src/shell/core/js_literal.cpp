#include "shell/core/js_literal.h"

namespace tavo::shell {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one (overlongs, surrogates and
// code points past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned u) {
  const char e[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
  out.append(e, 6);
}

// The sequence of `n` bytes at s[i], valid UTF-8, as \u escapes (a surrogate pair past U+FFFF).
void append_escaped_sequence(std::string& out, std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[i + k])); };
  unsigned cp;
  if (n == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  else if (n == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  else cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  if (cp < 0x10000) {
    append_u_escape(out, cp);
  } else {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10));
    append_u_escape(out, 0xDC00 + (cp & 0x3FF));
  }
}

// Appends `text`'s bytes from `from` on; non-ASCII as \u escapes. With `quote`, also escapes what
// would end or break a string literal; without, `text` is JSON and only non-ASCII is escaped.
void append_ascii(std::string& out, std::string_view text, bool quote) {
  std::size_t i = 0, run = 0;  // bytes [run, i) are still to be copied as they are
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && (!quote || (c != '"' && c != '\\'))) {
      ++i;
      continue;
    }
    if (c < 0x80 && !quote) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(text, i);
      if (n == 0) {
        out.append("\\ufffd");
        n = 1;
      } else {
        append_escaped_sequence(out, text, i, n);
      }
      i += n;
      run = i;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: append_u_escape(out, c);
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

void append_js_string_literal(std::string& out, std::string_view text) {
  out.push_back('"');
  append_ascii(out, text, true);
  out.push_back('"');
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  append_js_string_literal(out, text);
  return out;
}

void append_ascii_json(std::string& out, std::string_view json) { append_ascii(out, json, false); }

std::string delivery_script(std::uint64_t callback_id, std::string_view payload_json) {
  static constexpr std::string_view kHead = "window.__TAVO_IPC__.__deliver(";
  std::string s;
  s.reserve(kHead.size() + 24 + payload_json.size() + payload_json.size() / 16);
  s.append(kHead);
  s.append(std::to_string(callback_id));
  s.push_back(',');
  append_js_string_literal(s, payload_json);
  s.append(");");
  return s;
}

}  // namespace tavo::shell
