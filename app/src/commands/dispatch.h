#pragma once
// The command surface as the shell sees it: a named command with its JSON arguments, answered
// exactly once through `reply` with a JSON value or one error message. Inline commands reply before
// invoke_dispatch returns (on the main thread); task commands reply later from a runtime worker,
// and the shell carries the reply to the main thread.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/context.h"

namespace tavo::commands {

// A success answer: one JSON value as compact text, written by the command in the key order its
// record fixes (a dynamic JSON value would sort the keys). The shell hands it to the page as is.
struct JsonText {
  std::string text;
};

using Reply = std::function<void(Result<JsonText>)>;

// Answers one of the application's fifteen commands; an unknown name is answered with the
// command-not-found error.
void invoke_dispatch(std::string_view command, const nlohmann::json& args, const CommandContext& ctx, Reply reply);

// The shell's own errors, each naming what the page got wrong.
std::string command_not_found(std::string_view command);
std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view message);

}  // namespace tavo::commands
