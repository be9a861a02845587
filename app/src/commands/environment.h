#pragma once
// The environment report: what this machine offers the node, built afresh on every call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/lm_studio.h"
#include "detect/sidecar.h"
#include "base/result.h"
#include "runtime/app_handle.h"
#include "runtime/runtime.h"

namespace tavo::commands {

// The label of the separately installed command-line node's per-user service (here the systemd
// user unit "{label}.service"). The page names it in its warnings.
inline constexpr std::string_view NODE_AGENT_LABEL = "example.tavo.node";
inline constexpr std::string_view kAppVersion = "0.2.0";

struct WalletStatus {
  std::string path;
  bool exists = false;
  std::optional<std::string> pubkey;
  std::optional<std::string> error;
  bool operator==(const WalletStatus&) const = default;
};

struct EnvironmentReport {
  std::string app_version{kAppVersion};
  std::uint32_t ram_gb = 0;
  std::vector<detect::ServableModel> models;
  std::optional<std::string> llama_server_path;
  detect::LmStudioStatus lm_studio;
  bool launch_agent_active = false;
  WalletStatus wallet;
};

// Compact JSON, keys in the report's order.
std::string write_environment_report(const EnvironmentReport& report);

// The model lines of the node program's `models` output; none is a failure.
Result<std::vector<detect::ServableModel>> servable_models(std::string_view output, std::uint32_t ram_gb);

// The state of the keypair file at `path` (taken unchanged); the secret half is not kept.
WalletStatus wallet_status(const std::string& path);

runtime::Task<Result<EnvironmentReport>> get_environment(AppHandle& app);
// The same report with a given node-program command in place of the bundled one, and LM Studio
// looked for at another base URL.
runtime::Task<Result<EnvironmentReport>> get_environment_with(
    AppHandle& app, Result<process::Command> sidecar, std::string lm_studio_base = std::string(detect::kLmStudioBase));

}  // namespace tavo::commands
