#include "commands/gateway/gateway_commands.h"
#include "commands/task_commands.h"

namespace tavo::commands {
namespace {

// Gateway payloads pass through as they came; text that is not valid UTF-8 is replaced rather
// than turned into an exception.
TaskAnswer answer_with(runtime::Task<Result<nlohmann::json>> body) {
  auto value = co_await std::move(body);
  if (!value.ok()) co_return Err{value.take_error()};
  co_return JsonText{value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

TaskAnswer ensure_wallet_command(CommandContext) { return answer_with(gateway_commands::ensure_wallet()); }
TaskAnswer fetch_earnings_command(CommandContext) { return answer_with(gateway_commands::fetch_earnings()); }
TaskAnswer claim_earnings_command(CommandContext) { return answer_with(gateway_commands::claim_earnings()); }
TaskAnswer fetch_leaderboard_command(CommandContext) { return answer_with(gateway_commands::fetch_leaderboard()); }
TaskAnswer fetch_pricing_command(CommandContext) { return answer_with(gateway_commands::fetch_pricing()); }

}  // namespace tavo::commands
