#pragma once
// UTF-8 and Unicode white space: what the settings rules, the node program's lines and the
// tools' answers all read the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo::base {

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

bool is_valid_utf8(std::string_view s);

// Bytes as UTF-8 text, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The code point of the sequence at s[i] in valid text; advances `i` past it.
std::uint32_t decode_code_point(std::string_view s, std::size_t& i);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The length in bytes of the White_Space character that starts at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i);

// Unicode White_Space removed from both ends; bytes that form no white space stay.
std::string_view trim_white_space(std::string_view s);

// True when `s` (UTF-8) holds something besides Unicode white space.
inline bool has_non_white_space(std::string_view s) { return !trim_white_space(s).empty(); }

}  // namespace tavo::base
