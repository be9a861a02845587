#pragma once
// The settings file: ~/.tavo-node/app.json holding one AppConfig. Never cached: every user loads
// it anew, every change replaces it whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "json/result.h"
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

// $HOME when set and valid Unicode (also when empty), else ".". Read anew on every call.
std::string home_dir();
std::string settings_path();   // "{home}/.tavo-node/app.json"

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

// The system's description of an OS failure: "{strerror} (os error {n})".
std::string os_error_text(int errnum);
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// 0 for a regular file; else what read(2) says of such a file: EISDIR for a folder, EINVAL
// (an object unsuitable for reading) for a FIFO, a device or a socket.
int regular_file_error(mode_t mode);
// Reads a whole regular file as UTF-8 text, no further than its size when opened, never waiting
// on a FIFO or a device; errno in `os_error` when it fails for an OS reason (ENOENT included,
// regular_file_error for anything but a regular file), 0 with kInvalidUtf8 as the error when
// the bytes are not UTF-8.
Result<std::string> read_utf8_file(const std::string& path, int* os_error = nullptr);
bool is_valid_utf8(std::string_view s);
// Creates `path` and every missing folder above it (0777 less the umask); errno on failure.
int create_dir_all(const std::string& path);
// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// True when `s` (UTF-8) holds something besides Unicode white space.
bool has_non_white_space(std::string_view s);

}  // namespace tavo::config
