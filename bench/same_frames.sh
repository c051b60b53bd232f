#!/usr/bin/env bash
# Two builds render the same frames byte for byte: a table of `ondula render`
# cases (4 layers x 11 parameter sets) through each build at every vector
# level (ONDULA_SIMD unset, avx2, baseline, off), each PNG file compared with
# the first build's at the same level, and every level's with the unset one.
# For work on the render's speed: the change must not move a byte.
#
#   bench/same_frames.sh BEFORE_BUILD AFTER_BUILD [OUT_DIR]
#
# Each BUILD is a build folder with bin/ondula and bin/Ondula.so (the linux
# preset's or the bench folder of README's setup). Both write PNG through the
# same zlib, so their files are compared as they stand.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: same_frames.sh BEFORE_BUILD AFTER_BUILD [OUT_DIR]" >&2; exit 2; }
before=$1 after=$2
for build in "$before" "$after"; do
    [ -x "$build/bin/ondula" ] && [ -f "$build/bin/Ondula.so" ] ||
        { echo "same_frames.sh: no bin/ondula and bin/Ondula.so in $build" >&2; exit 2; }
done
command -v ffmpeg >/dev/null || { echo "same_frames.sh: ffmpeg is missing" >&2; exit 2; }
out=${3:-$(mktemp -d "${TMPDIR:-/tmp}/ondula_same_frames.XXXXXX")}
mkdir -p "$out/in"

# The layers: an opaque 1080p test pattern, the same with a soft alpha, an
# odd-sized 16-bit one, and the built-in chart (no --input).
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -pix_fmt rgba \
    "$out/in/opaque.png"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 \
    -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='128+127*sin(X/37)*cos(Y/23)'" \
    "$out/in/alpha.png"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=733x411 -frames:v 1 -pix_fmt rgba64be \
    "$out/in/deep.png"
layers=("--input $out/in/opaque.png" "--input $out/in/alpha.png" "--input $out/in/deep.png" "")

sets=(
    "--radius 30 --wave-height 80"
    "--radius 100 --wave-height 100 --type-of-conversion 2 --wave-width 20"
    "--radius 60 --wave-height 120 --depth 16"
    "--radius 45 --wave-height 200 --keep-size"
    "--radius 70 --wave-height 90 --envelope flat --type-of-conversion 2"
    "--radius 80 --wave-height 100 --downsample 2"
    "--radius 50 --wave-height 100 --pixel-aspect 0.9 --type-of-conversion 2"
    "--radius 40 --wave-height 60 --time 0.37 --wave-speed -3"
    "--radius 100 --wave-height 100 --center-of-ondula 0,0"
    "--radius 100 --wave-height 400 --wave-width 2 --type-of-conversion 2"
    "--radius 25 --wave-height 50 --ondula-phase 270 --depth 8"
)

levels=(best avx2 baseline off)
render_all() {  # build tag
    local build=$1 tag=$2 level l s
    for level in "${levels[@]}"; do
        mkdir -p "$out/$tag/$level"
        for l in "${!layers[@]}"; do
            for s in "${!sets[@]}"; do
                # shellcheck disable=SC2086  # the flags split on purpose
                if [ "$level" = best ]; then
                    env -u ONDULA_SIMD "$build/bin/ondula" render ${layers[$l]} ${sets[$s]} \
                        --plugin "$build/bin/Ondula.so" --quiet \
                        --output "$out/$tag/$level/l${l}_s${s}.png" >/dev/null &
                else
                    ONDULA_SIMD=$level "$build/bin/ondula" render ${layers[$l]} ${sets[$s]} \
                        --plugin "$build/bin/Ondula.so" --quiet \
                        --output "$out/$tag/$level/l${l}_s${s}.png" >/dev/null &
                fi
            done
            wait
        done
    done
}
render_all "$before" before
render_all "$after" after

failures=0 compared=0
# Every frame that should be there, so that a render that failed (and so
# wrote nothing) in either build counts as a difference.
for level in "${levels[@]}"; do
    for name in $(for l in "${!layers[@]}"; do for s in "${!sets[@]}"; do echo "l${l}_s${s}.png"; done; done); do
        file=$out/before/$level/$name
        compared=$((compared + 1))
        same=1
        cmp -s "$file" "$out/after/$level/$name" ||
            { echo "DIFFERS: $level/$name (before and after)"; same=0; }
        cmp -s "$out/after/best/$name" "$out/after/$level/$name" ||
            { echo "DIFFERS: $name at $level and at the best level"; same=0; }
        [ "$same" -eq 1 ] || failures=$((failures + 1))
    done
done
echo "$compared frames at ${#levels[@]} levels compared: $((compared - failures)) passed, $failures failed"
echo "frames in $out"
[ "$failures" -eq 0 ]
