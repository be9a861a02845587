#!/usr/bin/env bash
# Builds the Debian package of the application with CPack: {build}/package/tavo-node-app_{version}_{arch}.deb,
# its runtime dependencies computed from the binaries.
# usage: scripts/package.sh [build dir]. Without one it builds in build-app (the folder of
# scripts/run.sh, set up first); a folder given is used as it is configured.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  dir=build-app
  bash scripts/setup.sh
  cmake -S . -B "$dir" -G Ninja -DTAVO_TEST_HOOKS=OFF -DTAVO_BUILD_BENCH=OFF >/dev/null
else
  dir=$1
fi
cmake --build "$dir" -j"$(nproc)" --target tavo-node-app tavo-node
(cd "$dir" && cpack -G DEB --config CPackConfig.cmake)
ls "$dir"/package/*.deb
