/*
 * Pairs the build-time manifest constant with the asset set given at start-up.
 */
#include "shell/core/manifest.h"

namespace tavo::shell {

AppManifest app_manifest(AssetSet assets) { return AppManifest{&kManifest, assets}; }

}  // namespace tavo::shell
