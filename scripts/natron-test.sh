#!/usr/bin/env bash
# The OpenFX bundle in Natron, a real OpenFX host run headless: graphs PNG
# reader -> Ondula -> PNG writer rendered by NatronRenderer must equal
# `ondula render` of the same frames byte for byte (ofx/tests/natron/).
# Natron is built once from ../shared/hosts/ beside the clone (or
# $ONDULA_HOSTS_DIR) into a cache outside it; where that folder is missing
# the stage is skipped.
#
#   scripts/natron-test.sh [BUILD]   (default build/linux)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
die() { echo "natron-test: $*" >&2; exit 1; }

[ $# -le 1 ] || die "usage: scripts/natron-test.sh [BUILD]"
hosts=${ONDULA_HOSTS_DIR:-$root/../shared/hosts}
if [ ! -f "$hosts/natron-2.6-src.tar.xz" ]; then
    echo "natron-test: skipped: no Natron source in $hosts (../shared/hosts/ is not beside this clone)"
    exit 0
fi
build=$(cd "${1:-$root/build/linux}" 2>/dev/null && pwd) || die "no build folder ${1:-build/linux}"
ondula=$build/bin/ondula
bundle=$build/ofx/Ondula.ofx.bundle
[ -x "$ondula" ] || die "missing $ondula: build first"
[ -f "$bundle/Contents/Linux-x86-64/Ondula.ofx" ] || die "missing $bundle: build first"

natron=$(ONDULA_HOSTS_DIR=$hosts "$here/natron-build.sh")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ondula-natron-test.XXXXXX")
# run.py ends Natron's process group on every way out it sees; should it be
# killed itself, the group goes here.
cleanup() {
    if [ -f "$tmp/work/natron.pgid" ]; then
        kill -KILL -- "-$(cat "$tmp/work/natron.pgid")" 2>/dev/null || true
    fi
    [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Natron scans the folder for bundles: only ours is in it.
mkdir "$tmp/plugins" "$tmp/work"
ln -s "$bundle" "$tmp/plugins/Ondula.ofx.bundle"
python3 "$root/ofx/tests/natron/run.py" --natron "$natron" --ondula "$ondula" \
    --plugins "$tmp/plugins" --ocio "$hosts/identity.ocio" --work "$tmp/work"
echo "natron-test: all passed"
