#pragma once
// The command surface as the shell sees it: a named command with its JSON arguments, answered
// exactly once through `reply` with a JSON value or one error message. Inline commands reply before
// invoke_dispatch returns (on the main thread); task commands reply later from a runtime worker,
// and the shell carries the reply to the main thread.
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/result.h"
#include "runtime/app_handle.h"

namespace tavo::commands {

using Reply = std::function<void(Result<nlohmann::json>)>;

// Answers one of the application's fifteen commands; an unknown name is answered with the
// command-not-found error. `app` outlives every task.
void invoke_dispatch(std::string_view command, const nlohmann::json& args, AppHandle& app, Reply reply);

}  // namespace tavo::commands
