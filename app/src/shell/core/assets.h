#pragma once
// Lookup and decompression of the embedded asset table. No display needed.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_assets.h"

namespace tavo::shell {

// The entry served for a request path; "/" is the page. Bisects the table, which is sorted by path.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The decompressed bytes, or nothing when the stream is corrupt or not of the recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

inline std::span<const EmbeddedAsset> embedded_assets() { return {kEmbeddedAssets, kEmbeddedAssetCount}; }

}  // namespace tavo::shell
