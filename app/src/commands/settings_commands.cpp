#include "commands/args.h"
#include "commands/inline_commands.h"
#include "config/config.h"

namespace tavo::commands {

Result<JsonText> get_config() {
  auto cfg = config::load_config();
  if (!cfg.ok()) return Err{cfg.take_error()};
  return JsonText{config::write_config_json(*cfg, json::Layout::Compact)};
}

Result<JsonText> set_config(const nlohmann::json& args) {
  static constexpr std::string_view kCommand = "set_config";
  auto raw = argument(kCommand, args, "cfg");
  if (!raw.ok()) return Err{raw.take_error()};
  auto cfg = config::read_config_value(**raw);
  if (!cfg.ok()) return err(invalid_argument(kCommand, "cfg", cfg.error()));
  TAVO_TRY(config::validate_config(*cfg));
  // The page's copy was read at its boot; only a file without a node id (or one that cannot be
  // read) takes the page's value.
  if (auto stored = config::load_config(); stored.ok() && stored->known_node_id) {
    cfg->known_node_id = std::move(stored->known_node_id);
  }
  TAVO_TRY(config::save_config(*cfg));
  return kNull;
}

}  // namespace tavo::commands
