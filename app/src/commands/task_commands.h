#pragma once
// The bodies of the commands that run as tasks on the runtime; each task answers its call when
// its body ends.
#include "commands/dispatch.h"
#include "runtime/runtime.h"

namespace tavo::commands {

using TaskAnswer = runtime::Task<Result<JsonText>>;

TaskAnswer start_node_command(AppHandle& app);
TaskAnswer stop_node_command(AppHandle& app);
TaskAnswer ensure_wallet_command(AppHandle& app);
TaskAnswer get_environment_command(AppHandle& app);
TaskAnswer fetch_earnings_command(AppHandle& app);
TaskAnswer claim_earnings_command(AppHandle& app);
TaskAnswer fetch_leaderboard_command(AppHandle& app);
TaskAnswer fetch_pricing_command(AppHandle& app);

// `get_state` runs inline but needs the supervisor, so it lives with the node commands.
Result<JsonText> get_state(AppHandle& app);

}  // namespace tavo::commands
