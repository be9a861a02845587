#pragma once
// Text carried into the page as data: a double-quoted JavaScript string literal, never script.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo::shell {

// JSON string escaping, with every character past ASCII as a \u escape (U+2028 and U+2029 too,
// line terminators inside a script string). Bytes that are not valid UTF-8 become U+FFFD, so the
// literal is always well-formed script text. All ASCII, the engine keeps it in one byte a
// character instead of converting it to UTF-16.
std::string js_string_literal(std::string_view text);
void append_js_string_literal(std::string& out, std::string_view text);

// JSON text with every character past ASCII as a \u escape, appended to `out`; the same value.
void append_ascii_json(std::string& out, std::string_view json);

// The one script that hands an event payload to a page callback.
std::string delivery_script(std::uint64_t callback_id, std::string_view payload_json);

}  // namespace tavo::shell
