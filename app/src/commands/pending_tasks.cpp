// Commands whose bodies live in modules not yet in this tree; each answers that it is not
// available rather than leave a call open. Replaced one by one as the bodies arrive.
#include "commands/task_commands.h"

namespace tavo::commands {
namespace {

Err not_available(std::string_view command) {
  return err("command `" + std::string(command) + "` is not available in this build yet");
}

}  // namespace

TaskAnswer start_node_command(AppHandle&) { co_return not_available("start_node"); }
TaskAnswer stop_node_command(AppHandle&) { co_return not_available("stop_node"); }
TaskAnswer ensure_wallet_command(AppHandle&) { co_return not_available("ensure_wallet"); }
TaskAnswer fetch_earnings_command(AppHandle&) { co_return not_available("fetch_earnings"); }
TaskAnswer claim_earnings_command(AppHandle&) { co_return not_available("claim_earnings"); }
TaskAnswer fetch_leaderboard_command(AppHandle&) { co_return not_available("fetch_leaderboard"); }
TaskAnswer fetch_pricing_command(AppHandle&) { co_return not_available("fetch_pricing"); }
Result<JsonText> get_state(AppHandle&) { return not_available("get_state"); }

}  // namespace tavo::commands
