#!/usr/bin/env bash
# Builds the application and the stand-in node program (nothing else) in a folder of their own,
# then starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-app -G Ninja -DTAVO_TEST_HOOKS=OFF -DTAVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-app -j"$(nproc)" --target tavo-node-app tavo-node
exec build-app/bin/tavo-node-app "$@"
