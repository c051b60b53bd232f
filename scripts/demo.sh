#!/usr/bin/env bash
# Builds Ondula and renders the demo: a still and a clip of the built-in
# chart under a travelling ripple. Installs only what that needs (the
# compilers, CMake, libpng, zlib, ffmpeg), and builds no tests: those are
# scripts/test.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux -DONDULA_TESTS=OFF >/dev/null
cmake --build --preset linux -j "$(nproc)"
build/linux/bin/ondula demo --output-dir "${1:-demo-output}"
