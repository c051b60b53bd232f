#!/usr/bin/env bash
# Builds Ondula and renders the demo: a still and a clip of the built-in
# chart under a travelling ripple.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
build/linux/bin/ondula demo --output-dir "${1:-demo-output}"
