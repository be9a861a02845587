#pragma once
// The typed argument reader of the command surface: a missing key or a value of the wrong shape
// gives the shell's own error, naming the command and the key.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tavo::commands {

// The value of `key` in the call's arguments; keys a command does not use are never looked at.
Result<const nlohmann::json*> argument(std::string_view command, const nlohmann::json& args,
                                       std::string_view key);
Result<std::string> string_argument(std::string_view command, const nlohmann::json& args,
                                    std::string_view key);
Result<bool> bool_argument(std::string_view command, const nlohmann::json& args, std::string_view key);

// A parsed value named as fault texts name it ("integer `5`", "string \"x\"", "map", ...).
std::string found_value(const nlohmann::json& value);

}  // namespace tavo::commands
