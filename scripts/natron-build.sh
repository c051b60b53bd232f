#!/usr/bin/env bash
# Builds Natron (an OpenFX host, a test host only) and its PNG reader and
# writer from the archive in ../shared/hosts/ beside the clone (or
# $ONDULA_HOSTS_DIR), once: the build is kept in a
# cache outside the clone, keyed by the archive's checksum, so that a second
# run only checks that it is there. Prints the cache folder on stdout.
#
#   scripts/natron-build.sh [--jobs N] [ARCHIVE]
#
# Nothing of Natron is linked into, copied into or shipped with Ondula.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
die() { echo "natron-build: $*" >&2; exit 1; }

jobs=$(nproc)
archive=
while [ $# -gt 0 ]; do
    case "$1" in
        --jobs)
            [ $# -ge 2 ] || die "--jobs needs a number"
            jobs=$2; shift 2 ;;
        -*) die "unknown option $1" ;;
        *) [ -z "$archive" ] || die "usage: scripts/natron-build.sh [--jobs N] [ARCHIVE]"
           archive=$1; shift ;;
    esac
done
case "$jobs" in ''|*[!0-9]*|0) die "--jobs takes a whole number above 0, not '$jobs'" ;; esac
archive=${archive:-${ONDULA_HOSTS_DIR:-$root/../shared/hosts}/natron-2.6-src.tar.xz}
[ -f "$archive" ] || die "no archive $archive"

sum=$(sha256sum "$archive" | cut -d' ' -f1)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/ondula
dir=$cache_root/natron-$sum
renderer=$dir/build/Renderer/NatronRenderer
png=$dir/io/PNG/Linux-64-release/PNG.ofx.bundle

# The stamp is written last: a folder without it is an interrupted build.
if [ -f "$dir/complete" ] && [ -x "$renderer" ] && [ -d "$png" ]; then
    echo "$dir"
    exit 0
fi

mkdir -p "$cache_root"
# One build at a time; a second caller waits and then finds it done.
exec 9>"$dir.lock"
flock 9
if [ -f "$dir/complete" ] && [ -x "$renderer" ] && [ -d "$png" ]; then
    echo "$dir"
    exit 0
fi

start=$SECONDS
echo "natron-build: building Natron into $dir with $jobs jobs (once; cached by the archive's checksum)" >&2
rm -rf "$dir"
mkdir -p "$dir"
log=$dir/build.log
{
    tar -xJf "$archive" -C "$dir"
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DNATRON_BUILD_TESTS=OFF
    # The headless renderer alone: the editor's user interface is not
    # needed, and is the larger half of the build.
    cmake --build "$dir/build" -j "$jobs" --target NatronRenderer
    make -C "$dir/io/PNG" CONFIG=release -j "$jobs"
} >"$log" 2>&1 || { tail -n 40 "$log" >&2; die "the build failed; its log is $log"; }
[ -x "$renderer" ] || die "the build made no $renderer (log: $log)"
[ -d "$png" ] || die "the build made no $png (log: $log)"
touch "$dir/complete"
echo "natron-build: built in $((SECONDS - start)) s" >&2
echo "$dir"
