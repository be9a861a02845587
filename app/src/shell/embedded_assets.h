#pragma once
// The web interface's files, Brotli-compressed, as generated at build time from dist/ by
// ui/scripts/embed.mjs. Entries are sorted by path (byte order) so lookups can bisect.
#include <cstddef>

namespace tavo::shell {

struct EmbeddedAsset {
  const char* path;           // served path: "/index.html", "/assets/..."
  const char* mime;           // Content-Type, with "; charset=utf-8" for text
  const unsigned char* data;  // Brotli stream (quality 11)
  std::size_t size;           // bytes of the Brotli stream
  std::size_t raw_size;       // bytes after decompression
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
// "'sha256-<Base64 of SHA-256 of the decompressed script>'": event chunk, main script, core chunk.
extern const char* const kScriptHashes[3];

}  // namespace tavo::shell
