#!/bin/sh
# `ondula render` of a 4000 x 3000 8-bit photo-like PNG against ImageMagick's
# plain `convert in.png out.png` of the same file: wall times and file sizes.
#
#   bench/render_png.sh [BUILD_DIR] [RUNS] [PNG_LEVEL]
#
# BUILD_DIR defaults to build/linux, RUNS to 5; PNG_LEVEL (optional) goes to
# --png-level. The photo-like layer is ImageMagick's plasma fractal with a
# little noise, stored as RGB.
set -eu

build=${1:-build/linux}
runs=${2:-5}
level=${3:-}
ondula="$build/bin/ondula"
convert=/usr/bin/convert
[ -x "$ondula" ] || { echo "render_png.sh: no ondula program at $ondula (build first)" >&2; exit 2; }
[ -x "$convert" ] || { echo "render_png.sh: no $convert (scripts/setup.sh --bench)" >&2; exit 2; }
case "$runs" in
    ''|*[!0-9]*) echo "render_png.sh: RUNS must be a count, not \"$runs\"" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/ondula_render_png.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$convert" -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -attenuate 0.3 +noise Gaussian \
    -depth 8 -define png:color-type=2 "$work/in.png"

set -- "$ondula" render --input "$work/in.png" --output "$work/ondula.png" --quiet
[ -n "$level" ] && set -- "$@" --png-level "$level"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
time_runs() {
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        echo "$end - $start" | bc -l
        i=$((i + 1))
    done | median
}
ondula_s=$(time_runs "$@")
convert_s=$(time_runs "$convert" "$work/in.png" "$work/convert.png")
ondula_bytes=$(wc -c < "$work/ondula.png")
convert_bytes=$(wc -c < "$work/convert.png")
echo "ondula render: $ondula_s s, $ondula_bytes bytes"
echo "convert:       $convert_s s, $convert_bytes bytes"
echo "time ratio $(echo "$ondula_s / $convert_s" | bc -l | cut -c1-5), size ratio $(echo "$ondula_bytes / $convert_bytes" | bc -l | cut -c1-5)"
