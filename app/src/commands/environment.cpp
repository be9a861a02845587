/*
 * Builds the report of what this machine offers the node and turns it into compact JSON.
 * get_environment_with loads the settings, reads installed RAM, runs the node program's `models`
 * and keeps its servable lines, then fills in the llama server path, the LM Studio probe, the
 * agent state and the wallet status. Only the settings, the node-program run and an empty model
 * list fail the whole call. The other parts are stored as they come, and a wallet fault goes into
 * the wallet's error member.
 */
#include "commands/environment.h"

#include <sys/stat.h>

#include "commands/task_commands.h"
#include "config/config.h"
#include "detect/llama_server.h"
#include "gateway/keypair.h"
#include "json/writer.h"
#include "platform/agent_check.h"
#include "platform/memory.h"

namespace tavo::commands {
namespace {

void write_model(std::string& out, const detect::ServableModel& m) {
  out += "{\"wireId\":";
  json::write_string(out, m.wire_id);
  out += ",\"minRamGb\":";
  json::write_u64(out, m.min_ram_gb);
  out += ",\"ctx\":";
  json::write_u64(out, m.ctx);
  out += ",\"fits\":";
  json::write_bool(out, m.fits);
  out += '}';
}

}  // namespace

std::string write_environment_report(const EnvironmentReport& r) {
  std::string out = "{\"appVersion\":";
  json::write_string(out, r.app_version);
  out += ",\"ramGb\":";
  json::write_u64(out, r.ram_gb);
  out += ",\"models\":[";
  // A comma goes before every element but the first, so an empty list writes [] and two models
  // write {..},{..}.
  for (std::size_t i = 0; i < r.models.size(); ++i) {
    if (i) out += ',';
    write_model(out, r.models[i]);
  }
  out += "],\"llamaServerPath\":";
  json::write_optional_string(out, r.llama_server_path);
  out += ",\"lmStudio\":{\"reachable\":";
  json::write_bool(out, r.lm_studio.reachable);
  out += ",\"models\":[";
  for (std::size_t i = 0; i < r.lm_studio.models.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, r.lm_studio.models[i]);
  }
  out += "]},\"launchAgentActive\":";
  json::write_bool(out, r.launch_agent_active);
  out += ",\"wallet\":{\"path\":";
  json::write_string(out, r.wallet.path);
  out += ",\"exists\":";
  json::write_bool(out, r.wallet.exists);
  out += ",\"pubkey\":";
  json::write_optional_string(out, r.wallet.pubkey);
  out += ",\"error\":";
  json::write_optional_string(out, r.wallet.error);
  out += "}}";
  return out;
}

// The RAM figure goes to the line parser along with the output. A run that yields no model line is
// an error, and it fails the whole environment report.
Result<std::vector<detect::ServableModel>> servable_models(std::string_view output, std::uint32_t ram_gb) {
  auto models = detect::parse_model_lines(output, ram_gb);
  if (models.empty()) return err("sidecar returned no servable models");
  return models;
}

WalletStatus wallet_status(const std::string& path) {
  WalletStatus status;
  status.path = path;
  struct stat st {};
  // Any stat failure, not only a missing file, leaves exists false with neither pubkey nor error
  // set.
  if (::stat(path.c_str(), &st) != 0) return status;
  status.exists = true;
  auto keypair = gateway::load_keypair(path);
  // Once the file exists, exactly one of pubkey and error is set.
  if (keypair.ok()) {
    status.pubkey = keypair->address();
  } else {
    status.error = keypair.take_error();
  }
  return status;
}

runtime::Task<Result<EnvironmentReport>> get_environment_with(AppHandle&, Result<process::Command> sidecar,
                                                              std::string lm_studio_base) {
  // Strictly one step after the other; only the two awaited steps free the worker.
  auto cfg = config::load_config();
  // The settings come first, so a broken settings file fails the call before the node program is
  // started; the keypair path used at the end also comes from here.
  if (!cfg.ok()) co_return Err{cfg.take_error()};
  EnvironmentReport report;
  // RAM is read before the models because the line parser takes it.
  report.ram_gb = platform::installed_ram_gb();
  std::vector<std::string> args;
  args.emplace_back("models");
  auto output = co_await detect::run_sidecar_with(std::move(sidecar), std::move(args));
  if (!output.ok()) co_return Err{output.take_error()};
  auto models = servable_models(*output, report.ram_gb);
  if (!models.ok()) co_return Err{models.take_error()};
  report.models = std::move(*models);
  report.app_version = kAppVersion;
  report.llama_server_path = detect::find_llama_server();
  // The probe yields a status value rather than a result, so an unreachable LM Studio never fails
  // the report.
  auto lm_studio = co_await detect::probe_lm_studio_at(std::move(lm_studio_base));
  report.lm_studio = std::move(lm_studio);
  report.launch_agent_active = platform::agent_running(NODE_AGENT_LABEL);
  report.wallet = wallet_status(cfg->keypair_path);
  co_return report;
}

// Uses the bundled node-program command and the default LM Studio base URL.
runtime::Task<Result<EnvironmentReport>> get_environment(AppHandle& app) {
  return get_environment_with(app, detect::sidecar_command());
}

TaskAnswer get_environment_command(CommandContext ctx) {
  auto report = co_await get_environment(ctx.app);
  if (!report.ok()) co_return Err{report.take_error()};
  co_return JsonText{write_environment_report(*report)};
}

}  // namespace tavo::commands
