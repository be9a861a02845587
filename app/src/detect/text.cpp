/*
 * Trims Unicode White_Space from both ends of UTF-8 text and answers a view into the same bytes.
 * The front is walked forward one decoded code point at a time. The back is walked backward, with
 * start_before finding where the last code point begins and decode_at reading it.
 */
#include "detect/text.h"

namespace tavo::detect {

namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at s[i] and its length; malformed bytes count as themselves.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b >= 0xC2 && b <= 0xDF && cont(1)) return {((b & 0x1Fu) << 6) | at(1), 2};
  if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) return {((b & 0x0Fu) << 12) | (at(1) << 6) | at(2), 3};
  return {b, 1};
}

// Start of the code point that ends at s[end - 1].
std::size_t start_before(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, so `end - i` never exceeds the longest UTF-8
  // sequence.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto [c, n] = decode_at(s, b);
    if (!white_space(c)) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    const std::size_t st = start_before(s, e);
    auto [c, n] = decode_at(s, st);
    // The back walk stops where the bytes before `e` do not decode to one code point ending
    // exactly at `e`, or decode to non-space. For example, a trailing C2 A0 decodes from e - 2 to
    // U+00A0 and is removed.
    if (st + n != e || !white_space(c)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

}  // namespace tavo::detect
