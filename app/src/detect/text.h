#pragma once
// Text helpers of the discovery module.
#include <string_view>

namespace tavo::detect {

// `s` without the Unicode White_Space characters at both ends (UTF-8).
std::string_view trim(std::string_view s);

}  // namespace tavo::detect
