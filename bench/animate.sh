#!/bin/sh
# Frames per second of `ondula animate` end to end: a 3840 x 2160 8-bit PNG
# still, 48 frames of Radius 100 rendered and written as a PNG sequence.
#
#   bench/animate.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/linux; RUNS (default 3) goes to hyperfine where
# it is installed, otherwise each run is timed with date.
set -eu

build=${1:-build/linux}
runs=${2:-3}
ondula="$build/bin/ondula"
if [ ! -x "$ondula" ]; then
    echo "animate.sh: no ondula program at $ondula (build first)" >&2
    exit 2
fi
case "$runs" in
    ''|*[!0-9]*) echo "animate.sh: RUNS must be a count, not \"$runs\"" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/ondula_animate.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/out"

# The layer: ffmpeg's test pattern, 8-bit RGBA.
if ! ffmpeg -loglevel error -f lavfi -i testsrc2=size=3840x2160 -frames:v 1 \
        -pix_fmt rgba "$work/in.png"; then
    echo "animate.sh: ffmpeg could not write the input still" >&2
    exit 1
fi

set -- "$ondula" animate --input "$work/in.png" --output "$work/out/frame_%04d.png" \
    --frames 0-47 --radius 100 --wave-height 100 --quiet

if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --runs "$runs" --warmup 1 --export-json "$work/times.json" \
        --prepare "rm -f '$work'/out/*.png" "$(printf "'%s' " "$@")"
    median=$(sed -n 's/.*"median": *\([0-9.]*\).*/\1/p' "$work/times.json" | head -n 1)
    echo "median $median s for 48 frames: $(echo "48 / $median" | bc -l | cut -c1-5) frames per second"
else
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -f "$work"/out/*.png
        start=$(date +%s.%N)
        "$@"
        end=$(date +%s.%N)
        echo "run $((i + 1)): $(echo "48 / ($end - $start)" | bc -l | cut -c1-5) frames per second"
        i=$((i + 1))
    done
fi
count=$(ls "$work/out" | wc -l)
[ "$count" -eq 48 ] || { echo "animate.sh: wrote $count frames, not 48" >&2; exit 1; }
