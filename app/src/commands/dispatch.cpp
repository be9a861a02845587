/*
 * Maps a command name to its body through a fixed table and makes sure each call gets one reply.
 * Inline bodies run on the caller's thread inside a try. Task bodies run in a coroutine given to
 * runtime::spawn, which awaits the body and then replies. On both paths an exception becomes an
 * error answer carrying its what() text. plain, with_args and get_state_inline adapt bodies with
 * narrower signatures, so the table holds a single pointer type.
 */
#include "commands/dispatch.h"

#include <array>
#include <exception>
#include <optional>

#include "commands/inline_commands.h"
#include "commands/task_commands.h"

namespace tavo::commands {
namespace {

using InlineBody = Result<JsonText> (*)(const nlohmann::json& args, const CommandContext& ctx);
using TaskBody = TaskAnswer (*)(CommandContext ctx);

struct Command {
  std::string_view name;
  InlineBody run_inline;  // exactly one of the two is set
  TaskBody run_task;
};

// Inline bodies that take neither the arguments nor the context.
template <Result<JsonText> (*F)()>
Result<JsonText> plain(const nlohmann::json&, const CommandContext&) {
  return F();
}
template <Result<JsonText> (*F)(const nlohmann::json&)>
Result<JsonText> with_args(const nlohmann::json& args, const CommandContext&) {
  return F(args);
}
Result<JsonText> get_state_inline(const nlohmann::json&, const CommandContext& ctx) { return get_state(ctx); }

// Searched by a linear scan in this order, so if a name appeared twice the later entry would never
// be reached.
constexpr std::array<Command, 15> kCommands{{
    {"get_state", get_state_inline, nullptr},
    {"get_config", plain<get_config>, nullptr},
    {"set_config", with_args<set_config>, nullptr},
    {"open_external", with_args<open_external>, nullptr},
    {"reveal_keypair", plain<reveal_keypair>, nullptr},
    {"get_autostart", plain<get_autostart>, nullptr},
    {"set_autostart", with_args<set_autostart>, nullptr},
    {"start_node", nullptr, start_node_command},
    {"stop_node", nullptr, stop_node_command},
    {"ensure_wallet", nullptr, ensure_wallet_command},
    {"get_environment", nullptr, get_environment_command},
    {"fetch_earnings", nullptr, fetch_earnings_command},
    {"claim_earnings", nullptr, claim_earnings_command},
    {"fetch_leaderboard", nullptr, fetch_leaderboard_command},
    {"fetch_pricing", nullptr, fetch_pricing_command},
}};

// Exceptions stop here: a call is answered exactly once whatever its body does.
std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

runtime::Task<void> run_command_task(TaskBody body, CommandContext ctx, Reply reply) {
  std::optional<Result<JsonText>> answer;
  std::exception_ptr failure;
  // reply is called after the try, so an exception from reply itself is not caught and turned into
  // a second answer.
  try {
    auto result = co_await body(std::move(ctx));
    answer.emplace(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  // answer is empty only when the body or its await threw, in which case failure holds that
  // exception.
  if (!answer) answer.emplace(err(failure_text(failure)));
  reply(std::move(*answer));
}

}  // namespace

void invoke_dispatch(std::string_view command, const nlohmann::json& args, const CommandContext& ctx, Reply reply) {
  const Command* found = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == command) {
      found = &c;
      break;
    }
  }
  if (found == nullptr) {
    reply(err(command_not_found(command)));
    return;
  }
  if (found->run_task != nullptr) {
    // ctx is copied into the coroutine, including its shared_ptr to the supervisor, so the task
    // does not rely on the caller's context outliving this call; task bodies take no arguments, so
    // args is not passed.
    runtime::spawn(run_command_task(found->run_task, ctx, std::move(reply)));
    return;
  }
  std::optional<Result<JsonText>> answer;
  try {
    answer.emplace(found->run_inline(args, ctx));
  } catch (...) {
    answer.emplace(err(failure_text(std::current_exception())));
  }
  // reply is called outside the try for the same reason as on the task path.
  reply(std::move(*answer));
}

}  // namespace tavo::commands
