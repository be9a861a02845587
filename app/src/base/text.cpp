/*
 * Checks, repairs and trims UTF-8 text by working on the encoded bytes rather than on decoded
 * strings. is_valid_utf8 and decode_utf8_lossy share one lead-byte table, which narrows the range
 * allowed for the second byte. That narrowing rules out overlong forms, surrogates and code points
 * above U+10FFFF. white_space_at recognizes each White_Space character by its exact encoded bytes.
 * trim_white_space applies it forward from the start and, through white_space_before, backward
 * from the end.
 */
#include "base/text.h"

#include <cstring>

namespace tavo::base {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A byte with its top bit set ends the fast path, and that word is then walked byte by byte
      // from i, so its ASCII bytes still pass one at a time.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // The second byte's range depends on the lead byte: after E0 it must be A0..BF, so nothing
    // encodes below U+0800 in three bytes. After ED it stops at 9F, which excludes the surrogates.
    // After F0 it starts at 90, which excludes overlong four-byte forms, and after F4 it stops at
    // 8F, which keeps everything at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Continuation bytes 80..BF, C0, C1 and F5..FF can never start a sequence.
      return false;
    }
    // A sequence cut off by the end of the text makes the whole text invalid.
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t copied = 0;  // bytes before this are already in `out`
  bool replaced = false;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    // good measures the maximal subpart, so one U+FFFD replaces it: for E2 82 followed by 'A',
    // good becomes 2, one U+FFFD stands for E2 82 and the 'A' is kept. A byte that cannot lead
    // (len 0) or a bad second byte leaves good at 1.
    std::size_t good = 1;  // bytes of a valid prefix of the sequence
    if (len) {
      if (i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi) {
        good = 2;
        while (good < len && i + good < n && p[i + good] >= 0x80 && p[i + good] <= 0xBF) ++good;
      }
    }
    if (len && good == len) {
      i += len;
      continue;
    }
    // Nothing is built until the first bad sequence; valid runs are appended in bulk from
    // `copied`, and text with no fault is returned as a plain copy.
    if (!replaced) {
      out.reserve(n + 16);
      replaced = true;
    }
    out.append(s.data() + copied, i - copied);
    out.append(kReplacement);
    i += good;
    copied = i;
  }
  if (!replaced) return std::string(s);
  out.append(s.data() + copied, n - copied);
  return out;
}

// Takes the length from the lead byte alone and does not check continuation bits, so it relies on
// the text being valid. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. When too few bytes remain,
// the result is U+FFFD and one byte is consumed.
std::uint32_t decode_code_point(std::string_view s, std::size_t& i) {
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

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

// Requires i < s.size(). Matches encoded bytes without decoding, and agrees with
// is_unicode_white_space.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const unsigned char c = byte_at(s, i);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  const std::size_t left = s.size() - i;
  if (c == 0xC2 && left >= 2) {
    const unsigned char d = byte_at(s, i + 1);
    return d == 0x85 || d == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  }
  // Every remaining match is three bytes long, so fewer bytes left means no match.
  if (left < 3) return 0;
  const unsigned char d = byte_at(s, i + 1), e = byte_at(s, i + 2);
  switch (c) {
    case 0xE1: return d == 0x9A && e == 0x80 ? 3 : 0;  // U+1680
    case 0xE2:
      // E2 80 80..8A are U+2000..U+200A, and E2 80 A8, A9 and AF are U+2028, U+2029 and U+202F.
      if (d == 0x80) return (e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF ? 3 : 0;
      return d == 0x81 && e == 0x9F ? 3 : 0;           // U+205F
    case 0xE3: return d == 0x80 && e == 0x80 ? 3 : 0;  // U+3000
    default: return 0;
  }
}

namespace {

// Length of the White_Space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  // Requires end >= 1.
  const unsigned char c = byte_at(s, end - 1);
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
  if ((c == 0x85 || c == 0xA0) && end >= 2 && byte_at(s, end - 2) == 0xC2) return 2;
  // A three-byte character counts only when its whole encoding ends exactly at end.
  if (end >= 3 && white_space_at(s, end - 3) == 3) return 3;
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    // Passing only s[0, end) keeps the forward match from reading bytes already trimmed from the
    // end.
    const std::size_t w = white_space_at(s.substr(0, end), begin);
    if (w == 0) break;
    begin += w;
  }
  while (end > begin) {
    // Viewing from begin keeps the backward look from reaching bytes already trimmed from the
    // front, so a character split across begin is not matched.
    const std::size_t w = white_space_before(s.substr(begin), end - begin);
    if (w == 0) break;
    end -= w;
  }
  return s.substr(begin, end - begin);
}

}  // namespace tavo::base
