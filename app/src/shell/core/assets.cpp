#include "shell/core/assets.h"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace tavo::shell {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  if (path == "/") path = "/index.html";
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return std::string_view(a.path) < p; });
  if (it == table.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t decoded = asset.raw_size;
  // One extra byte of room would hide a stream longer than recorded; the exact size must match.
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.raw_size)
    return std::nullopt;
  return out;
}

}  // namespace tavo::shell
