#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
#   scripts/setup.sh            build, tests and demo on Linux
#   scripts/setup.sh --windows  also the mingw-w64 cross compiler and Wine
#   scripts/setup.sh --fuzz     also clang and its fuzzer runtime
#   scripts/setup.sh --bench    also what the benchmarks compare against
set -euo pipefail

packages=(cmake ninja-build g++ gcc make pkg-config libgtest-dev googletest
          libpng-dev zlib1g-dev ffmpeg
          help2man dpkg-dev file unzip man-db bsdextrautils)
for arg in "$@"; do
    case "$arg" in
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
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
