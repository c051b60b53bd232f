#!/usr/bin/env bash
# Installs the Debian packages missing for what is asked, and no more:
#   scripts/setup.sh            the build and the demo: compilers, CMake, Ninja,
#                               libpng, zlib, ffmpeg (scripts/demo.sh)
#   scripts/setup.sh --tests    also what the tests need: GoogleTest, the hosts
#                               the frei0r filter is tested in (ffmpeg, melt,
#                               GStreamer, Kdenlive and Shotcut under Xvfb), what Natron
#                               (the OpenFX test host) builds from, Slurm, the
#                               packaging tools, emscripten, Chromium, Node.js
#                               and npm, and the browser tests' pinned
#                               playwright-core (npm ci, from web/tests'
#                               lockfile) (scripts/test.sh)
#   scripts/setup.sh --windows  also the mingw-w64 cross compiler and Wine
#   scripts/setup.sh --fuzz     also clang and its fuzzer runtime
#   scripts/setup.sh --bench    also what the benchmarks compare against
set -euo pipefail

# The build and the demo.
demo_packages=(cmake ninja-build g++ gcc pkg-config libpng-dev zlib1g-dev libswscale-dev libavutil-dev
               ffmpeg)

# The tests, on top of the demo's.
test_packages=(make libgtest-dev googletest
               help2man dpkg-dev file unzip man-db bsdextrautils
               frei0r-plugins-dev melt gstreamer1.0-tools gstreamer1.0-plugins-base
               gstreamer1.0-plugins-bad
               kdenlive shotcut xvfb x11-utils dbus-daemon at-spi2-core python3-pyatspi
               imagemagick
               slurm-wlm munge
               emscripten chromium
               build-essential qtbase5-dev libboost-serialization-dev libboost-system-dev
               libexpat1-dev libcairo2-dev python3 python3-dev python3-pyside2.qtcore
               libpyside2-dev libshiboken2-dev shiboken2 qtdeclarative5-dev python3-qtpy
               libopencolorio-dev)

packages=("${demo_packages[@]}")
tests=false
for arg in "$@"; do
    case "$arg" in
        --tests) tests=true
                 packages+=("${test_packages[@]}")
                 # Node.js and npm from Debian, unless a Node.js of another
                 # source (with its own npm, which Debian's npm package
                 # conflicts with) is installed already.
                 command -v node >/dev/null || packages+=(nodejs)
                 command -v npm >/dev/null || packages+=(npm) ;;
        --windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                              binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64) ;;
        --fuzz) packages+=(clang libclang-rt-14-dev) ;;
        --bench) packages+=(libbenchmark-dev libopencv-dev gegl imagemagick) ;;
        *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

"$tests" || exit 0

# The browser tests drive Debian's chromium through playwright-core, at the
# version the lockfile pins; nothing else comes from npm, and no browser is
# downloaded.
web_tests=$(cd "$(dirname "$0")/../web/tests" && pwd)
version_of() {  # EXPRESSION, evaluated in web/tests
    (cd "$web_tests" && node -e "try { console.log($1) } catch (e) {}" 2>/dev/null)
}
locked=$(version_of "require('./package-lock.json').packages['node_modules/playwright-core'].version")
installed=$(version_of "require('./node_modules/playwright-core/package.json').version")
if [ -z "$installed" ] || [ "$installed" != "$locked" ]; then
    echo "Installing playwright-core (npm ci in web/tests)"
    (cd "$web_tests" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
fi
