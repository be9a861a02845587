#!/usr/bin/env bash
# Builds the Debian package of the application with CPack: {build}/package/tavo-node-app_{version}_{arch}.deb,
# its runtime dependencies computed from the binaries.
# usage: scripts/package.sh [build dir]. Without one it builds in build-app (the folder of
# scripts/run.sh, set up first); a folder given is used as it is configured.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs (else one per core).
# Two runs from one commit give the same bytes, in the same or in any other build folder: the
# compiler sees the source and build folders under fixed names (CMakeLists.txt), CPack writes
# every entry with the time SOURCE_DATE_EPOCH (the commit's, or the changelog's outside git) and
# with root as owner, and the umask is fixed since the staged folders' modes come from it.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ -e .git ] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$SOURCE_DATE_EPOCH" ]; then :
  else SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l app/linux/changelog -STimestamp)
  fi
fi
export SOURCE_DATE_EPOCH
if [ $# -eq 0 ]; then
  dir=build-app
  bash scripts/setup.sh
  cmake -S . -B "$dir" -G Ninja -DTAVO_TEST_HOOKS=OFF -DTAVO_BUILD_BENCH=OFF >/dev/null
else
  dir=$1
fi
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tavo-node-app tavo-node tavo-keeper
(cd "$dir" && cpack -G DEB --config CPackConfig.cmake)
ls "$dir"/package/*.deb
