#include "commands/inline_commands.h"
#include "commands/task_commands.h"
#include "node/node_state.h"
#include "node/supervisor/supervisor.h"

namespace tavo::commands {

Result<JsonText> get_state(const CommandContext& ctx) {
  // The state lock is held only while copying; the writing happens outside it.
  const node::NodeState copy = node::snapshot_node_state(ctx.supervisor->state);
  JsonText answer;
  node::write_node_state(copy, answer.text);
  return answer;
}

TaskAnswer start_node_command(CommandContext ctx) {
  auto started = co_await supervisor::start_node(ctx.supervisor, ctx.app);
  if (!started.ok()) co_return Err{started.take_error()};
  co_return kNull;
}

TaskAnswer stop_node_command(CommandContext ctx) {
  co_await supervisor::stop_node(ctx.supervisor, ctx.app);
  co_return kNull;
}

}  // namespace tavo::commands
