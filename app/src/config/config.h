#pragma once
// The settings file: ~/.tavo-node/app.json holding one AppConfig. Never cached: every user loads
// it anew, every change replaces it whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "base/result.h"
#include "json/writer.h"

namespace tavo::config {

struct Backend {
  enum class Kind : std::uint8_t { Auto, Managed, Byo };
  Kind kind = Kind::Auto;
  std::string url;                     // Byo only
  std::optional<std::string> local_id; // Byo only

  static Backend automatic() { return {}; }
  static Backend managed() { return {Kind::Managed, {}, {}}; }
  static Backend byo(std::string url, std::optional<std::string> local_id) {
    return {Kind::Byo, std::move(url), std::move(local_id)};
  }
  bool operator==(const Backend&) const = default;
};

struct AppConfig {
  bool onboarded = false;
  bool wallet_backed_up = false;
  std::optional<std::string> model;
  Backend backend;
  std::string gateway;
  std::string keypair_path;
  std::uint32_t parallel = 2;
  std::optional<std::string> known_node_id;
  bool operator==(const AppConfig&) const = default;
};

enum class ConfigField : std::uint8_t {
  Onboarded, WalletBackedUp, Model, Backend, Gateway, KeypairPath, Parallel, KnownNodeId, Other
};

// The default gateway origin, fixed at build time.
std::string_view default_gateway();

std::string settings_path();   // "{home}/.tavo-node/app.json", home as base::home_dir gives it

AppConfig default_config();
Result<AppConfig> load_config();
// Reads settings from text by the reading rules; a fault is the bare fault description with position.
Result<AppConfig> read_config_text(std::string_view text);
// Reads settings from an already parsed value; a fault is the bare fault description.
Result<AppConfig> read_config_value(const nlohmann::json& value);
// The value of `backend`, from text (the reader stands before the value) or from a parsed value.
Result<Backend> read_backend(json::Reader& reader);
Result<Backend> read_backend(const nlohmann::json& value);
Result<void> validate_config(const AppConfig& cfg);
Result<void> save_config(const AppConfig& cfg);
std::string write_config_json(const AppConfig& cfg, json::Layout layout);
ConfigField identify_config_field(std::string_view key);

}  // namespace tavo::config
