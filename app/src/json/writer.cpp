/*
 * Serializes strings, unsigned integers and objects into a caller-owned std::string, either
 * compact or pretty. write_string copies runs of plain bytes located by next_escape and escapes
 * each quote, backslash or control byte with the short form from kEscape. ObjectWriter writes the
 * opening brace when constructed, and each key call writes the separating comma and the key. In
 * pretty layout it also writes a newline and indentation from depth. The caller writes each value
 * after its key and calls close after the last one.
 */
#include "json/writer.h"

#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavo::json {
namespace {

// 0: as is; otherwise the escape's second byte, 'u' for \u00xx.
constexpr auto kEscape = [] {
  // The table starts zeroed, so every byte from 0x20 up other than quote and backslash stays
  // unescaped; control bytes default to 'u' before the five with short forms are overwritten.
  struct Table { char v[256]; } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v[static_cast<unsigned char>('\b')] = 'b';
  t.v[static_cast<unsigned char>('\f')] = 'f';
  t.v[static_cast<unsigned char>('\n')] = 'n';
  t.v[static_cast<unsigned char>('\r')] = 'r';
  t.v[static_cast<unsigned char>('\t')] = 't';
  t.v[static_cast<unsigned char>('"')] = '"';
  t.v[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

// Index of the first byte at or after `i` that needs an escape, or s.size().
inline std::size_t next_escape(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i limit = _mm_set1_epi8(0x1f);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // bytes <= 0x1f: unsigned min(v, 0x1f) == v
    const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
    const __m128i hit = _mm_or_si128(ctl, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(hit);
    // The lowest set mask bit marks the first matching byte in the block, so mask 0b1000 gives i +
    // 3.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  // Scans the final n % 16 bytes, or the whole string when SSE2 is absent.
  for (; i < n; ++i)
    if (kEscape.v[p[i]] != 0) return i;
  return n;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  for (;;) {
    const std::size_t i = next_escape(s, start);
    out.append(s.data() + start, i - start);
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const char e = kEscape.v[c];
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(u, 6);
    } else {
      const char pair[2] = {'\\', e};
      out.append(pair, 2);
    }
    start = i + 1;
  }
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  // The largest uint64 has 20 digits, so 24 bytes always suffice.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

ObjectWriter::ObjectWriter(std::string& out, Layout layout, int depth)
    : out_(out), layout_(layout), depth_(depth) {
  out_.push_back('{');
}

void ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  if (layout_ == Layout::Pretty) {
    out_.push_back('\n');
    // Members sit one level deeper than the object, so depth 1 indents them by 4 spaces.
    out_.append(static_cast<std::size_t>(2 * (depth_ + 1)), ' ');
  }
  out_.push_back('"');
  out_.append(k);
  out_.append(layout_ == Layout::Pretty ? "\": " : "\":");
}

void ObjectWriter::close() {
  // An empty object stays "{}" even in pretty layout; otherwise the brace goes on its own line at
  // the object's depth.
  if (layout_ == Layout::Pretty && !first_) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(2 * depth_), ' ');
  }
  out_.push_back('}');
}

}  // namespace tavo::json
