#!/usr/bin/env bash
# Two builds make the same clips and frames byte for byte: a table of
# `ondula animate` cases from video inputs of every kind the decoder meets
# (H.264 4:2:0 of odd and even sizes, 10-bit 4:2:2, ProRes 4444 with alpha,
# full-range 4:4:4 and 4:2:0 ("j"), SD MPEG-2, VP9 with alpha, a turned
# clip, interlaced fields made whole, a variable rate, a PNG still) into
# every clip format and PNG frames, each output compared with the first
# build's. For work on the clips' speed: the change must not move a byte.
#
#   bench/same_clips.sh BEFORE_BUILD AFTER_BUILD [OUT_DIR]
#
# Each BUILD is a build folder with bin/ondula and bin/Ondula.so. Matroska
# files (.mkv, .webm) carry a random segment id, so theirs are compared by
# their packets; any other clip whose bytes differ is decoded, and its frames
# compared, to say which.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: same_clips.sh BEFORE_BUILD AFTER_BUILD [OUT_DIR]" >&2; exit 2; }
before=$1 after=$2
for build in "$before" "$after"; do
    [ -x "$build/bin/ondula" ] && [ -f "$build/bin/Ondula.so" ] ||
        { echo "same_clips.sh: no bin/ondula and bin/Ondula.so in $build" >&2; exit 2; }
done
command -v ffmpeg >/dev/null || { echo "same_clips.sh: ffmpeg is missing" >&2; exit 2; }
out=${3:-$(mktemp -d "${TMPDIR:-/tmp}/ondula_same_clips.XXXXXX")}
mkdir -p "$out/in"

make() {  # name lavfi-size frames ffmpeg-output-options...
    local name=$1 size=$2 frames=$3
    shift 3
    ffmpeg -loglevel error -nostdin -y -f lavfi \
        -i "testsrc2=size=$size:rate=24,noise=alls=20:allf=t" -frames:v "$frames" "$@" \
        "$out/in/$name"
}
make hd.mp4 1920x1080 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p
make odd.mp4 733x411 8 -c:v libx264 -preset veryfast -pix_fmt yuv420p
make deep.mov 640x360 8 -c:v libx264 -pix_fmt yuv422p10le -colorspace bt709 \
    -color_primaries bt709 -color_trc bt709
make full.mkv 321x241 6 -c:v ffv1 -pix_fmt yuv444p -color_range pc -colorspace bt709
make phone.mp4 640x360 6 -c:v libx264 -pix_fmt yuvj420p
make sd.mkv 720x576 6 -c:v mpeg2video -pix_fmt yuv420p
make hdr.mkv 400x226 6 -c:v ffv1 -pix_fmt yuv420p10le -colorspace bt2020nc \
    -color_primaries bt2020 -color_trc smpte2084
# Turned clips: the rotation is a tag the copy sets.
turn() {  # name size pixel-format degrees
    make "flat-$1" "$2" 6 -c:v libx264 -pix_fmt "$3"
    ffmpeg -loglevel error -nostdin -y -i "$out/in/flat-$1" -c copy -metadata:s:v rotate="$4" \
        "$out/in/$1"
}
turn turned.mp4 320x180 yuv420p 90
turn upside.mp4 322x182 yuv444p10le 180
turn turned422.mp4 320x180 yuv422p 270
make fields10.mkv 720x480 6 -c:v ffv1 -pix_fmt yuv422p10le -field_order bt
make fields.mp4 720x480 6 -c:v libx264 -pix_fmt yuv420p -flags +ilme+ildct -field_order tt
# ProRes 4444 and VP9 with a soft alpha.
ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=24 -frames:v 6 \
    -vf "format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='512+500*sin(X/17)'" \
    -c:v prores_ks -profile:v 4444 "$out/in/alpha.mov"
ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=256x144:rate=24 -frames:v 6 \
    -vf "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='128+120*cos(Y/9)'" \
    -c:v libvpx-vp9 -auto-alt-ref 0 "$out/in/alpha.webm"
# A variable rate: frames at uneven times.
ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 20 \
    -vf "setpts='N/30/TB+if(gt(N,8),0.05/TB,0)'" -fps_mode vfr -c:v libx264 "$out/in/vfr.mp4"
ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 \
    -pix_fmt rgba "$out/in/still.png"

wave="--radius 40 --wave-height 80"
cases=(
    "hd.mp4|out.mp4|$wave"
    "hd.mp4|out.mov|$wave"
    "hd.mp4|out.webm|$wave --frames 0-3"
    "hd.mp4|out.mkv|$wave --frames 0-3"
    "hd.mp4|f_%02d.png|$wave --frames 2-5"
    "hd.mp4|out.mp4|--radius 0"
    "hd.mp4|out.mp4|$wave --frames 5-9 --keep-size"
    "hd.mp4|out.mp4|$wave --downsample 2 --crf 23"
    "odd.mp4|out.mp4|$wave"
    "odd.mp4|out.mov|$wave"
    "odd.mp4|f_%02d.png|$wave --frames 0-2"
    "deep.mov|out.mov|$wave"
    "deep.mov|out.mkv|$wave"
    "deep.mov|out.mp4|$wave"
    "deep.mov|f_%02d.png|$wave --frames 0-2"
    "deep.mov|out.mov|$wave --depth 8"
    "full.mkv|out.mp4|$wave"
    "full.mkv|out.mov|$wave"
    "full.mkv|out.webm|$wave"
    "sd.mkv|out.mp4|$wave"
    "phone.mp4|out.mp4|$wave"
    "phone.mp4|f_%02d.png|$wave --frames 0-1"
    "hdr.mkv|out.mov|$wave"
    "hdr.mkv|out.mp4|$wave"
    "turned.mp4|out.mp4|$wave"
    "turned.mp4|out.mov|$wave"
    "upside.mp4|out.mov|$wave"
    "turned422.mp4|out.mp4|$wave"
    "fields10.mkv|out.mov|$wave --deinterlace"
    "fields10.mkv|out.mp4|$wave"
    "fields.mp4|out.mp4|$wave --deinterlace"
    "fields.mp4|f_%02d.png|$wave --deinterlace --frames 2-3"
    "alpha.mov|out.mov|$wave"
    "alpha.mov|out.webm|$wave"
    "alpha.mov|f_%02d.png|$wave --frames 0-2"
    "alpha.webm|out.mov|$wave"
    "vfr.mp4|out.mp4|$wave"
    "vfr.mp4|out.mov|$wave --fps 24"
    "still.png|out.mp4|$wave --frames 0-11"
    "still.png|out.mov|$wave --frames 0-5"
    "still.png|out.webm|$wave --frames 0-3 --depth 16"
    "hd.mp4|out.gif|$wave --frames 0-3"
)

run_all() {  # build tag
    local build=$1 tag=$2 k input output flags
    for k in "${!cases[@]}"; do
        IFS='|' read -r input output flags <<< "${cases[$k]}"
        mkdir -p "$out/$tag/$k"
        # shellcheck disable=SC2086  # the flags split on purpose
        "$build/bin/ondula" animate --plugin "$build/bin/Ondula.so" --quiet \
            --input "$out/in/$input" --output "$out/$tag/$k/$output" $flags \
            >/dev/null 2>"$out/$tag/$k/stderr" ||
            {
                echo "FAILS: case $k (${cases[$k]}) with $tag: $(tail -1 "$out/$tag/$k/stderr")"
                failures=$((failures + 1))
            }
    done
}
# A case that fails in either build counts, though it leaves nothing to
# compare.
failures=0
run_all "$before" before
run_all "$after" after

for k in "${!cases[@]}"; do
    for file in "$out/before/$k"/*; do
        name=$(basename "$file")
        [ "$name" = stderr ] && continue
        other="$out/after/$k/$name"
        cmp -s "$file" "$other" && continue
        packets() { ffmpeg -v error -i "$1" -map 0 -c copy -f framemd5 -; }
        case $name in
            *.mkv|*.webm) [ -f "$other" ] && cmp -s <(packets "$file") <(packets "$other") && continue ;;
        esac
        failures=$((failures + 1))
        if [ -f "$other" ] && cmp -s <(ffmpeg -v error -i "$file" -f framemd5 -) \
                                     <(ffmpeg -v error -i "$other" -f framemd5 -); then
            echo "DIFFERS: case $k (${cases[$k]}) $name: the same frames in other bytes"
        else
            echo "DIFFERS: case $k (${cases[$k]}) $name"
        fi
    done
done
echo "${#cases[@]} cases compared: $failures runs failed or outputs differ"
echo "outputs in $out"
[ "$failures" -eq 0 ]
