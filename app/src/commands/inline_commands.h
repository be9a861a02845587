#pragma once
// The bodies of the commands that run inline on the main thread, each answering before it returns.
#include <nlohmann/json.hpp>

#include "commands/dispatch.h"

namespace tavo::commands {

inline const JsonText kNull{"null"};

Result<JsonText> get_config();
// Saves `cfg` as given, except that the node id the settings file already holds is kept: the page
// never edits it, and the node runtime may have stored a newer one after the page read its copy.
Result<JsonText> set_config(const nlohmann::json& args);
Result<JsonText> open_external(const nlohmann::json& args);
Result<JsonText> reveal_keypair();
Result<JsonText> get_autostart();
Result<JsonText> set_autostart(const nlohmann::json& args);

}  // namespace tavo::commands
