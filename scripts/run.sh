#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DTAVO_TEST_HOOKS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/bin/tavo-node-app ]; then
  exec build/bin/tavo-node-app "$@"
fi
echo "The desktop shell is not built yet; the core libraries, tests and benchmarks were built."
