#!/usr/bin/env bash
# Builds and runs every test: Linux, Linux under the sanitizers, and the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows

jobs=$(nproc)
for preset in linux linux-asan windows; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset"
done
