#pragma once
// Text carried into the page as data: a double-quoted JavaScript string literal, never script.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo::shell {

// JSON string escaping plus U+2028 and U+2029 (line terminators inside a script string). Bytes that
// are not valid UTF-8 become U+FFFD, so the literal is always well-formed script text.
std::string js_string_literal(std::string_view text);

// The one script that hands an event payload to a page callback.
std::string delivery_script(std::uint64_t callback_id, std::string_view payload_json);

}  // namespace tavo::shell
