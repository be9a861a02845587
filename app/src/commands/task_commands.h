#pragma once
// The bodies of the commands that run as tasks on the runtime; each task answers its call when
// its body ends.
#include "commands/dispatch.h"
#include "runtime/runtime.h"

namespace tavo::commands {

using TaskAnswer = runtime::Task<Result<JsonText>>;

TaskAnswer start_node_command(CommandContext ctx);
TaskAnswer stop_node_command(CommandContext ctx);
TaskAnswer ensure_wallet_command(CommandContext ctx);
TaskAnswer get_environment_command(CommandContext ctx);
TaskAnswer fetch_earnings_command(CommandContext ctx);
TaskAnswer claim_earnings_command(CommandContext ctx);
TaskAnswer fetch_leaderboard_command(CommandContext ctx);
TaskAnswer fetch_pricing_command(CommandContext ctx);

// `get_state` runs inline but needs the supervisor, so it lives with the node commands.
Result<JsonText> get_state(const CommandContext& ctx);

}  // namespace tavo::commands
