#!/usr/bin/env bash
# The Windows build renders what the Linux build renders: the same frames,
# pixel for pixel, for a table of parameter sets, and the same texts.
#
#   compare_builds.sh LINUX_ONDULA WINDOWS_ONDULA_EXE WINDOWS_DLL OUT_DIR
#
# The Windows program runs under Wine (scripts/wine-run). Frames are compared
# by their decoded pixels, not their file bytes: the two builds write PNG
# through different zlib builds. Exits 77 (skipped) when there is no Linux
# build to compare with.
set -uo pipefail

linux=$1 windows=$2 dll=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../scripts/wine-run

if [ ! -x "$linux" ]; then
    echo "no Linux build at $linux: build the linux preset first to compare against it"
    exit 77
fi
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "ffmpeg is missing"; exit 1; }
mkdir -p "$out"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Decoded pixels in the decoder's own format, and what that format is.
pixels() {
    ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt \
        -of csv=p=0 "$1" && ffmpeg -v error -i "$1" -f rawvideo - | md5sum
}

same_pixels() {  # name linux.png windows.png
    local a b
    a=$(pixels "$2") || { fail "$1: cannot decode $2"; return; }
    b=$(pixels "$3") || { fail "$1: cannot decode $3"; return; }
    if [ "$a" != "$b" ]; then
        local differing
        differing=$(cmp -l <(ffmpeg -v error -i "$2" -f rawvideo -) \
                           <(ffmpeg -v error -i "$3" -f rawvideo -) 2>/dev/null | wc -l)
        fail "$1: frames differ (Linux $(echo "$a" | head -1), Windows $(echo "$b" | head -1), $differing bytes differ)"
    else
        echo "ok   $1 ($(echo "$a" | head -1))"
    fi
}

# A PNG input, written by the Linux build (radius 0 copies the chart), so
# that the Windows build's PNG reading is compared too.
"$linux" render --radius 0 --output "$out/chart.png" >/dev/null ||
    { fail "the Linux build cannot write the chart"; exit 1; }
"$linux" render --radius 0 --depth 16 --output "$out/chart16.png" >/dev/null ||
    { fail "the Linux build cannot write the 16-bit chart"; exit 1; }

# name | arguments
cases=(
    "asymmetric-8|--radius 20 --wave-height 60"
    "symmetric-8|--radius 25 --wave-height 80 --type-of-conversion Symmetric"
    "asymmetric-16|--radius 20 --wave-height 60 --depth 16"
    "symmetric-16|--radius 30 --wave-height 120 --type-of-conversion 2 --depth 16"
    "enlarged-frame|--radius 60 --wave-height 400 --center-of-ondula=20,30"
    "enlarged-16-symmetric|--radius 50 --wave-height 300 --center-of-ondula=-40,460 --type-of-conversion 2 --depth 16"
    "time-speed-phase|--radius 35 --wave-height 90 --time 0.25 --wave-speed -2.5 --wave-width 7 --ondula-phase 135"
    "proxy-aspect-flat|--radius 40 --wave-height 100 --downsample 3 --pixel-aspect 10/11 --envelope flat"
    "png-input-keep-size|--input $out/chart.png --radius 30 --wave-height 70 --keep-size"
    "png16-input|--input $out/chart16.png --radius 45 --wave-height 150 --type-of-conversion 2"
)
for row in "${cases[@]}"; do
    name=${row%%|*}
    read -r -a args <<<"${row#*|}"
    rm -f "$out/$name-linux.png" "$out/$name-windows.png"
    if ! "$linux" render "${args[@]}" --output "$out/$name-linux.png" >/dev/null 2>"$out/$name-linux.err"; then
        fail "$name: the Linux build failed: $(cat "$out/$name-linux.err")"; continue
    fi
    if ! "$wine_run" "$windows" render "${args[@]}" --plugin "$dll" \
            --output "$out/$name-windows.png" >/dev/null 2>"$out/$name-windows.err"; then
        fail "$name: the Windows build failed: $(tr -d '\r' <"$out/$name-windows.err")"; continue
    fi
    same_pixels "$name" "$out/$name-linux.png" "$out/$name-windows.png"
done

# The same texts: parameters, About, and the DLL's registration read by
# either build.
same_text() {  # name, then the arguments for both programs
    local name=$1; shift
    local a b
    a=$("$linux" "$@" 2>&1)
    b=$("$wine_run" "$windows" "$@" 2>&1 | tr -d '\r')
    if [ "$a" != "$b" ]; then
        fail "$name: outputs differ"; diff <(echo "$a") <(echo "$b") | head -20
    else
        echo "ok   $name"
    fi
}
# Each program loads its own build's library, found beside it.
same_text "params" params
same_text "about" about
same_text "info of the DLL" info "$dll" --raw
same_text "info of the Linux library" info "$(dirname "$linux")/Ondula.so" --raw
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "both builds agree"
