// Stand-in for the command surface while app/src/commands has no sources: answers get_state with
// the start state and every other command with the not-found error.
#include "commands/dispatch.h"

namespace tavo::commands {

std::string command_not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }
std::string missing_argument(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

void invoke_dispatch(std::string_view command, const nlohmann::json&, AppHandle&, Reply reply) {
  if (command == "get_state") {
    reply(JsonText{R"({"phase":"stopped","nodeId":null,"model":null,"wallet":null,"download":null,"error":null,"onlineSince":null,"sessionRequests":0,"logTail":[],"jobs":[]})"});
    return;
  }
  reply(err(command_not_found(command)));
}

}  // namespace tavo::commands
