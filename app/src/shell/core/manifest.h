#pragma once
// The application manifest: app/manifest.json made into one constant at build time, joined at
// start-up with the embedded asset set.
#include <cstddef>
#include <span>

#include "shell/embedded_assets.h"

namespace tavo::shell {

struct WindowConfig {
  const char* label;
  const char* url;
  const char* title;
  int width, height, min_width, min_height;
  bool center, visible, resizable, maximizable, minimizable, closable;
};

struct ManifestData {
  const char* product_name;
  const char* version;
  const char* identifier;
  const char* package_name;
  const char* authors;
  const char* description;
  WindowConfig window;
  const char* frontend_dist;
  const char* dev_url;
  std::span<const char* const> icons;
  std::span<const char* const> external_bins;
  const char* grant_window;
  std::span<const char* const> grant_permissions;
  // The 32 x 32 window icon as RGBA pixels, decoded at build time.
  const unsigned char* window_icon_rgba;
};

inline constexpr std::size_t kWindowIconBytes = 32 * 32 * 4;

extern const ManifestData kManifest;

struct AssetSet {
  std::span<const EmbeddedAsset> table;
  std::span<const char* const> script_hashes;
};

struct AppManifest {
  const ManifestData* data;
  AssetSet assets;
};

AppManifest app_manifest(AssetSet assets);

}  // namespace tavo::shell
