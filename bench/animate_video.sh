#!/usr/bin/env bash
# `ondula animate` from a video to a video beside a plain re-encode of the
# same clip, in the same rounds: a 1920 x 1080 H.264 clip of 240 frames at
# 24 fps in, H.264 out (.mp4, the encoder's own settings: libx264, preset
# medium, CRF 18, yuv420p). The re-encode is ffmpeg with those settings and
# nothing between decoder and encoder.
#
#   bench/animate_video.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/linux, RUNS (rounds) to 3.
set -euo pipefail

build=${1:-build/linux}
runs=${2:-3}
ondula="$build/bin/ondula"
case "$runs" in ''|*[!0-9]*|0) echo "animate_video.sh: RUNS must be a count, not \"$runs\"" >&2; exit 2 ;; esac
[ -x "$ondula" ] || { echo "animate_video.sh: no ondula program at $ondula (build first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "animate_video.sh: needs /usr/bin/time (Debian: time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ondula_animate_video.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=24 -frames:v 240 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/in.mp4"

for round in $(seq "$runs"); do
    rm -f "$work/ondula.mp4" "$work/plain.mp4"
    /usr/bin/time -f "%e %U %S" -a -o "$work/ondula.times" \
        "$ondula" animate --input "$work/in.mp4" --output "$work/ondula.mp4" \
        --radius 40 --wave-height 80 --quiet
    /usr/bin/time -f "%e %U %S" -a -o "$work/plain.times" \
        ffmpeg -nostdin -loglevel error -y -i "$work/in.mp4" -c:v libx264 -preset medium \
        -crf 18 -pix_fmt yuv420p -movflags +faststart "$work/plain.mp4"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in ondula plain; do
    w=$(awk '{ print $1 }' "$work/$name.times" | median)
    c=$(awk '{ print $2 + $3 }' "$work/$name.times" | median)
    printf '%-8s wall %6.2f s   cpu %6.2f s\n' "$name" "$w" "$c"
    eval "wall_$name=$w"
done
echo "animate / re-encode, wall: $(echo "$wall_ondula / $wall_plain" | bc -l | cut -c1-5) ($runs rounds, medians)"
