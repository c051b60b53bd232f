#!/usr/bin/env bash
# Builds and runs every test: Linux, Linux under the sanitizers, and the
# Windows build under Wine. All three build first, so that the Linux tests
# read the DLL of this very build and the Windows tests compare their frames
# with this Linux build's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows

jobs=$(nproc)
presets=(linux linux-asan windows)
for preset in "${presets[@]}"; do
    echo "== build $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
for preset in "${presets[@]}"; do
    echo "== test $preset"
    ctest --preset "$preset"
done
