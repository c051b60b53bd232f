#!/usr/bin/env bash
# The frei0r filter in the editors: Kdenlive and Shotcut, the real programs,
# run under a display server of their own (Xvfb) in a D-Bus session of their
# own, each open a project with a keyframed Ondula, show it by name with its
# controls, take an edit and save; melt then renders the projects (as
# written and as saved) and every frame must equal `ondula animate
# --keep-size --depth 8` with the same keys, byte for byte.
#
#   scripts/editors-test.sh [BUILD]   (default build/linux, built first)
#
# Screenshots are kept in BUILD/editors-test/. Exits non-zero with a message
# on the first failure; with no display server to be had (no Xvfb), says so
# and exits 0 having tested only the rendering of the written projects.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
die() { echo "editors-test: $*" >&2; exit 1; }
ok() { echo "ok   $*"; }

[ $# -le 1 ] || die "usage: scripts/editors-test.sh [BUILD]"
build=$(cd "${1:-$root/build/linux}" 2>/dev/null && pwd) || die "no build folder ${1:-build/linux}"
ondula=$build/bin/ondula
[ -f "$ondula" ] && [ -f "$build/frei0r-1/ondula.so" ] ||
    die "build $build first (the frei0r module needs frei0r-plugins-dev)"
for tool in ffmpeg melt cmp cmake; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh)"
done
projects=$root/tests/editors/projects.py
python=/usr/bin/python3  # Debian's, which has the accessibility bindings

artifacts=$build/editors-test
rm -rf "$artifacts" && mkdir -p "$artifacts"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ondula-editors-test.XXXXXX")
tmp=$(realpath "$tmp")
# Every process of the GUI session carries this in its environment, daemons
# that D-Bus starts included, so that the clean-up finds each by its id.
marker="ONDULA_EDITORS_TEST=$tmp"
end_session() {
    local pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}; pid=${pid%/environ}
        [ "$pid" != $$ ] && { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "$marker" &&
            kill -9 "$pid" 2>/dev/null || true
    done
}
cleanup() { end_session; [ -n "${KEEP:-}" ] || rm -rf "$tmp"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# The hosts find this build's module first, and Debian's for the editors' own
# frei0r services (Shotcut's blend between tracks).
export FREI0R_PATH=$build/frei0r-1:/usr/lib/frei0r-1

# A clip as both editors' projects expect it: 320 x 240, square pixels, at
# 30000/1001 frames a second (so that frame times are the fractions the
# filter must recover), opaque (the editors blend it over black); in NUT for
# the editors, as numbered PNG files for ondula animate.
frames=12
mkdir -p "$tmp/png" "$tmp/kdenlive" "$tmp/shotcut"
ffmpeg -v error -f lavfi -i "testsrc2=size=320x240:rate=30000/1001" -frames:v "$frames" \
    -pix_fmt rgba -f rawvideo "$tmp/in.rgba" || die "cannot make the clip"
ffmpeg -v error -f rawvideo -pix_fmt rgba -s 320x240 -r 30000/1001 -i "$tmp/in.rgba" \
    -c:v rawvideo -pix_fmt rgba -f nut "$tmp/clip.nut"
ffmpeg -v error -f rawvideo -pix_fmt rgba -s 320x240 -r 30000/1001 -i "$tmp/in.rgba" \
    -start_number 0 "$tmp/png/%04d.png"
frame_bytes=$((320 * 240 * 4))

"$python" "$projects" kdenlive "$tmp/clip.nut" "$frames" "$tmp/kdenlive/project.kdenlive"
"$python" "$projects" shotcut "$tmp/clip.nut" "$frames" "$tmp/shotcut/project.mlt"
cp "$tmp/kdenlive/project.kdenlive" "$tmp/kdenlive/written.kdenlive"
cp "$tmp/shotcut/project.mlt" "$tmp/shotcut/written.mlt"

# melt renders PROJECT (its timeline padded as the editors pad it: out= ends
# it), and each frame must equal ondula animate's with the project's keys.
same_as_animate() {  # WHAT PROJECT
    local what=$1 project=$2 name
    name=$(basename "$project")
    melt -silent -quiet "$project" out=$((frames - 1)) -consumer "avformat:$tmp/$name.rgba" \
        f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=-1 >"$tmp/$name.melt.log" 2>&1 ||
        die "melt cannot render $what: $(tail -n 3 "$tmp/$name.melt.log")"
    ! grep -q "ondula (frei0r)" "$tmp/$name.melt.log" || die "$what: $(grep "ondula (frei0r)" "$tmp/$name.melt.log")"
    local flags
    flags=$("$python" "$projects" flags "$project") || die "cannot read the keys of $what"
    rm -rf "$tmp/anim" && mkdir "$tmp/anim"
    # shellcheck disable=SC2046
    "$ondula" animate --input "$tmp/png/%04d.png" --output "$tmp/anim/%04d.png" \
        --frames "0-$((frames - 1))" --fps 30000/1001 --keep-size --depth 8 --quiet \
        $(echo "$flags") >/dev/null || die "ondula animate with the keys of $what failed"
    ffmpeg -v error -start_number 0 -i "$tmp/anim/%04d.png" -f rawvideo -pix_fmt rgba "$tmp/$name.expected"
    [ "$(stat -c %s "$tmp/$name.rgba")" -eq $((frames * frame_bytes)) ] ||
        die "$what: melt rendered $(stat -c %s "$tmp/$name.rgba") bytes, not $frames frames"
    cmp -s "$tmp/$name.rgba" "$tmp/$name.expected" || die "$what: melt's frames differ from ondula animate's"
    cmp -s "$tmp/$name.rgba" "$tmp/in.rgba" && die "$what: melt left the clip as it was"
    ok "$what: melt renders $frames frames equal to ondula animate $(echo "$flags" | tr '\n' ' ')"
}
same_as_animate "the written Kdenlive project" "$tmp/kdenlive/written.kdenlive"
same_as_animate "the written Shotcut project" "$tmp/shotcut/written.mlt"

# --- the programs -------------------------------------------------------------
missing=()
for tool in Xvfb dbus-run-session gdbus xprop import kdenlive shotcut; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
"$python" -c "import pyatspi" 2>/dev/null || missing+=(python3-pyatspi)
if ! command -v Xvfb >/dev/null; then
    echo "editors-test: SKIPPED Kdenlive and Shotcut: no display server (Xvfb; scripts/setup.sh installs xvfb)"
    exit 0
fi
[ ${#missing[@]} -eq 0 ] || die "missing ${missing[*]} (scripts/setup.sh)"

# This build's install: the effect description and the filter folder as the
# package lays them out. Shotcut reads filter folders only beside its own
# program, so a copy of it runs from a prefix that holds Debian's folders and
# ours.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null || die "cmake --install failed"
[ -f "$tmp/prefix/share/kdenlive/effects/frei0r_ondula.xml" ] || die "the install has no Kdenlive effect description"
shotcut_prefix=$tmp/shotcut-prefix
mkdir -p "$shotcut_prefix/bin" "$shotcut_prefix/share/shotcut/qml/filters"
cp "$(command -v shotcut)" "$shotcut_prefix/bin/shotcut"
for entry in /usr/share/shotcut/*; do
    [ "$(basename "$entry")" = qml ] || ln -s "$entry" "$shotcut_prefix/share/shotcut/"
done
for entry in /usr/share/shotcut/qml/*; do
    [ "$(basename "$entry")" = filters ] || ln -s "$entry" "$shotcut_prefix/share/shotcut/qml/"
done
for entry in /usr/share/shotcut/qml/filters/*; do
    [ "$(basename "$entry")" = ondula ] || ln -s "$entry" "$shotcut_prefix/share/shotcut/qml/filters/"
done
cp -r "$tmp/prefix/share/shotcut/qml/filters/ondula" "$shotcut_prefix/share/shotcut/qml/filters/"

# A display of our own (the first free number), a D-Bus session of our own.
mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
exec 3>"$tmp/display"
env "$marker" Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset \
    >"$tmp/xvfb.log" 2>&1 &
disown  # ended with the session below, by its id
exec 3>&-
display=
for _ in $(seq 100); do
    display=$(cat "$tmp/display" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || die "Xvfb did not start: $(cat "$tmp/xvfb.log")"
status=0
env "$marker" DISPLAY=":$display" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=0 \
    timeout 600 dbus-run-session -- "$python" "$root/tests/editors/gui_test.py" \
    "$tmp" "$tmp/prefix" "$shotcut_prefix/bin/shotcut" "$artifacts" \
    > >(grep -v -e 'SpiRegistry daemon' || true) \
    2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' \
                  -e 'SpiRegistry daemon' >&2 || true) || status=$?
end_session
[ "$status" -eq 0 ] || die "the programs' test failed (logs in $tmp/*/*.log with KEEP=1; screenshots in $artifacts)"

# --- what they saved --------------------------------------------------------
saved_kdenlive=$tmp/kdenlive/project.kdenlive
saved_shotcut=$tmp/shotcut/project.mlt
# Kdenlive keeps the values by name, Shotcut by index: both are promises.
"$python" - "$saved_kdenlive" "$saved_shotcut" <<'EOF' || die "the saved projects do not hold what the edits made"
import sys
import xml.etree.ElementTree as ET
names = ["Radius", "Center of Ondula X", "Center of Ondula Y", "Symmetric", "Wave Speed",
         "Wave Width", "Wave Height", "Ondula Phase"]
def ondula(path):
    found = [f for f in ET.parse(path).iter("filter")
             if any(p.get("name") == "mlt_service" and p.text == "frei0r.ondula" for p in f.iter("property"))]
    assert len(found) == 1, "%s holds %d Ondula filters" % (path, len(found))
    return {p.get("name"): p.text or "" for p in found[0].iter("property")}
k = ondula(sys.argv[1])
for name in names:
    assert name in k, "Kdenlive saved no %s" % name
radius = k["Radius"].split(";")
assert len(radius) == 3 and radius[1].startswith("00:00:00.200="), \
    "Kdenlive's Radius is %s, not three keys with one at frame 6" % k["Radius"]
s = ondula(sys.argv[2])
for index in range(8):
    assert str(index) in s, "Shotcut saved no value %d" % index
assert s["7"].split("=")[-1] == "0.125", "Shotcut's phase is %s, not 0.125 (45 degrees)" % s["7"]
EOF
ok "the saved projects: Kdenlive's keyframe at frame 6 on every parameter by name, Shotcut's phase 0.125 by index"
same_as_animate "Kdenlive's saved project" "$saved_kdenlive"
same_as_animate "Shotcut's saved project" "$saved_shotcut"
echo "editors-test: all passed (screenshots in $artifacts)"
