#!/usr/bin/env bash
# The frei0r filter inside ffmpeg beside two references, each in the same
# rounds: a 1920 x 1080 H.264 clip of 240 frames decoded, filtered and
# dropped (-f null). Ondula (Radius 40 percent, the other parameters at their
# defaults) against Debian's distort0r (a simpler wave, for wall time) and
# hflip (ffmpeg's own, for CPU time); Ondula at Radius 0 (the layer left as
# it is: the filter's fixed cost) against invert0r.
#
#   bench/ffmpeg_frei0r.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/linux) holds frei0r-1/ondula.so; RUNS (default 5)
# rounds, each running every command once in turn. Prints the median wall
# and CPU (user + system) seconds of each and the ratios. Needs ffmpeg with
# libx264 and frei0r-plugins (distort0r, invert0r).
set -euo pipefail

build=${1:-build/linux}
runs=${2:-5}
case "$runs" in ''|*[!0-9]*|0) echo "ffmpeg_frei0r.sh: RUNS must be a count, not \"$runs\"" >&2; exit 2 ;; esac
[ -f "$build/frei0r-1/ondula.so" ] ||
    { echo "ffmpeg_frei0r.sh: no frei0r module at $build/frei0r-1/ondula.so (build first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "ffmpeg_frei0r.sh: needs /usr/bin/time (Debian: time)" >&2; exit 2; }
for plugin in distort0r invert0r; do
    [ -f "/usr/lib/frei0r-1/$plugin.so" ] ||
        { echo "ffmpeg_frei0r.sh: no /usr/lib/frei0r-1/$plugin.so (Debian: frei0r-plugins)" >&2; exit 2; }
done
export FREI0R_PATH
FREI0R_PATH=$(cd "$build/frei0r-1" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/ondula_ffmpeg_frei0r.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=24 -frames:v 240 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/in.mp4"

names=(ondula distort0r hflip ondula_radius_0 invert0r)
filters=("format=rgba,frei0r=ondula:0.4" "format=rgba,frei0r=distort0r" "format=rgba,hflip"
         "format=rgba,frei0r=ondula:0" "format=rgba,frei0r=invert0r")
for round in $(seq "$runs"); do
    for i in "${!names[@]}"; do
        /usr/bin/time -f "%e %U %S" -a -o "$work/${names[$i]}.times" \
            ffmpeg -nostdin -loglevel error -i "$work/in.mp4" -vf "${filters[$i]}" -f null - \
            2>>"$work/ffmpeg.log" || { echo "ffmpeg_frei0r.sh: ${names[$i]} failed:" >&2; cat "$work/ffmpeg.log" >&2; exit 1; }
    done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A wall cpu
for name in "${names[@]}"; do
    wall[$name]=$(awk '{ print $1 }' "$work/$name.times" | median)
    cpu[$name]=$(awk '{ print $2 + $3 }' "$work/$name.times" | median)
    printf '%-16s wall %6.2f s   cpu %6.2f s\n' "$name" "${wall[$name]}" "${cpu[$name]}"
done
ratio() { echo "$1 / $2" | bc -l | cut -c1-5; }
echo "ondula / distort0r, wall: $(ratio "${wall[ondula]}" "${wall[distort0r]}")"
echo "ondula / hflip, cpu:      $(ratio "${cpu[ondula]}" "${cpu[hflip]}")"
echo "ondula at Radius 0 / invert0r, wall: $(ratio "${wall[ondula_radius_0]}" "${wall[invert0r]}")"
echo "($runs rounds, 240 frames of 1920 x 1080, medians)"
