#!/usr/bin/env bash
# Builds and runs every test: Linux, Linux under ASan/UBSan and under TSan,
# the Windows build under Wine, and the page's vector code in WebAssembly
# under Node.js; then the frei0r filter in ffmpeg, melt
# and gst-launch, and in Kdenlive and Shotcut under Xvfb; then the OpenFX bundle in Natron (built once from
# ../shared/hosts/ into a cache outside the clone); then the farm on a Slurm of its own; the preview page (the
# WebAssembly build) in Chromium against the Linux ondula; then builds the
# Debian package and the Windows ZIP and tests them unpacked; then runs each
# fuzz target for a minute. All four presets build first, so that the Linux tests read the DLL
# of this very build and the Windows tests compare their frames with this
# Linux build's.
#   scripts/test.sh [--fuzz-seconds N]   (N = 0 skips the fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=60
while [ $# -gt 0 ]; do
    case "$1" in
        --fuzz-seconds)
            [ $# -ge 2 ] || { echo "test.sh: --fuzz-seconds needs a number" >&2; exit 2; }
            fuzz_seconds=$2; shift 2 ;;
        *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
case "$fuzz_seconds" in
    ''|*[!0-9]*) echo "test.sh: --fuzz-seconds takes a whole number of seconds, not '$fuzz_seconds'" >&2; exit 2 ;;
esac

scripts/setup.sh --tests --windows --fuzz

jobs=$(nproc)
# The page first: the Linux and Windows builds copy it and package it.
echo "== build web"
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"
page=$PWD/build/web/ondula-preview.html
# The page's parts once more, under their identity tests in Node.js.
echo "== build web-tests"
cmake --preset web-tests >/dev/null
cmake --build --preset web-tests -j "$jobs"
presets=(linux linux-asan linux-tsan windows)
for preset in "${presets[@]}"; do
    echo "== build $preset"
    case "$preset" in
        linux|windows) cmake --preset "$preset" -DONDULA_PREVIEW_PAGE="$page" >/dev/null ;;
        *) cmake --preset "$preset" >/dev/null ;;
    esac
    cmake --build --preset "$preset" -j "$jobs"
done
for preset in "${presets[@]}"; do
    echo "== test $preset"
    case "$preset" in
        # Wine, in a prefix it has just made, now and then fails to start a
        # process ("Internal error"); such a test gets one more try.
        windows) ctest --preset "$preset" --repeat until-pass:2 ;;
        *) ctest --preset "$preset" ;;
    esac
done

echo "== test web-tests"
ctest --preset web-tests

# The sweep's own count of the fault points it reached.
build/linux/bin/test_reliability_fault_sweep --gtest_brief=1 | grep "^fault sweep:"

echo "== frei0r"
scripts/frei0r-test.sh build/linux

echo "== editors (Kdenlive and Shotcut under Xvfb)"
scripts/editors-test.sh build/linux

echo "== OpenFX in Natron"
scripts/natron-test.sh build/linux

echo "== farm"
scripts/farm-test.sh build/linux

echo "== preview page in Chromium"
node web/tests/preview_test.mjs "$page" build/linux/bin/ondula
# The frames again with the page's vector code pinned to the per-pixel path.
ONDULA_SIMD=baseline node web/tests/preview_test.mjs "$page" build/linux/bin/ondula

echo "== packages"
scripts/package-test.sh build/linux build/windows

if [ "$fuzz_seconds" -gt 0 ]; then
    echo "== fuzz"
    scripts/fuzz.sh "$fuzz_seconds"
fi
echo "== all tests passed"
