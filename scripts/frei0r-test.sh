#!/usr/bin/env bash
# The frei0r filter in the hosts that load it: ffmpeg, melt (MLT) and
# gst-launch (GStreamer) each apply it to short generated clips with alpha,
# and their frames must equal those of `ondula animate --keep-size --depth 8`
# over the same frames at the same rate, byte for byte.
#
#   scripts/frei0r-test.sh [BUILD]   (default build/linux; built first)
#
# Exits non-zero with a message on the first failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
die() { echo "frei0r-test: $*" >&2; exit 1; }
ok() { echo "ok   $*"; }

[ $# -le 1 ] || die "usage: scripts/frei0r-test.sh [BUILD]"
build=$(cd "${1:-$root/build/linux}" 2>/dev/null && pwd) || die "no build folder ${1:-build/linux}"
ondula=$build/bin/ondula
module=$build/frei0r-1/ondula.so
for file in "$ondula" "$module"; do
    [ -f "$file" ] || die "missing $file: build first (the frei0r module needs frei0r-plugins-dev)"
done
for tool in ffmpeg melt gst-launch-1.0 cmp; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh --tests)"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ondula-frei0r-test.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

# The hosts find the module here first; GStreamer keeps its own registry of
# what it found, which must not be a stale one from elsewhere.
export FREI0R_PATH=$build/frei0r-1
export GST_REGISTRY=$tmp/gst-registry.bin
export GST_REGISTRY_FORK=no

fps=24
frames=12

# The same parameters both ways: frei0r's [0, 1] values (the README's
# table), and ondula's flags.
frei0r_values=(0.4 0.25 0.75 1 0.6 0.5 0.3 0.25)
ffmpeg_params="0.4|0.25|0.75|y|0.6|0.5|0.3|0.25"
melt_params=(0=0.4 1=0.25 2=0.75 3=1 4=0.6 5=0.5 6=0.3 7=0.25)
gst_params=(radius=0.4 center-of-ondula-x=0.25 center-of-ondula-y=0.75 symmetric=true
            wave-speed=0.6 wave-width=0.5 wave-height=0.3 ondula-phase=0.25)
flags() {  # WIDTH HEIGHT WAVE_HEIGHT: the flags for a layer of that size
    local center
    center=$(awk -v w="$1" -v h="$2" -v x="${frei0r_values[1]}" -v y="${frei0r_values[2]}" \
                 'BEGIN { printf "%s,%s", x * w, y * h }')
    echo --radius 40 --center-of-ondula "$center" --type-of-conversion 2 --wave-speed 3 \
         --wave-width 51 --wave-height "$3" --ondula-phase 90
}

# A clip of `frames` frames: raw RGBA (what GStreamer reads), the same in
# NUT (ffmpeg and melt read it, with a time base of 1/fps) and as numbered
# PNG files (what ondula animate reads). Alpha runs from clear to opaque.
make_clip() {  # DIR WIDTH HEIGHT
    mkdir -p "$1/png"
    ffmpeg -v error -f lavfi \
        -i "testsrc2=size=$2x$3:rate=$fps,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,5),0,if(lt(Y,9),X*255/W,255))'" \
        -frames:v "$frames" -f rawvideo "$1/in.rgba" || die "cannot make the $2 x $3 clip"
    ffmpeg -v error -f rawvideo -pix_fmt rgba -s "$2x$3" -r "$fps" -i "$1/in.rgba" \
        -c:v rawvideo -pix_fmt rgba -f nut "$1/in.nut"
    ffmpeg -v error -f rawvideo -pix_fmt rgba -s "$2x$3" -r "$fps" -i "$1/in.rgba" \
        -start_number 0 "$1/png/%04d.png"
}

# ondula animate over a clip's PNG files, as raw RGBA.
animate() {  # DIR WIDTH HEIGHT OUT [WAVE_HEIGHT]
    local dir=$1 width=$2 height=$3 out=$4 wave_height=${5:-120}
    rm -rf "$dir/anim" && mkdir "$dir/anim"
    # shellcheck disable=SC2046
    "$ondula" animate --input "$dir/png/%04d.png" --output "$dir/anim/%04d.png" \
        --frames "0-$((frames - 1))" --fps "$fps" --keep-size --depth 8 --quiet \
        $(flags "$width" "$height" "$wave_height") >/dev/null || die "ondula animate failed in $dir"
    ffmpeg -v error -start_number 0 -i "$dir/anim/%04d.png" -f rawvideo -pix_fmt rgba "$out"
}

# GOT must hold at least MIN frames, each equal to EXPECTED's.
same_frames() {  # WHAT GOT EXPECTED FRAME_BYTES MIN
    local size
    size=$(stat -c %s "$2")
    [ $((size % $4)) -eq 0 ] && [ $((size / $4)) -ge "$5" ] ||
        die "$1: $size bytes are not $5 or more frames of $4 bytes"
    cmp -s -n "$size" "$2" "$3" || die "$1: frames differ from ondula animate's"
}

# ffmpeg and gst-launch over a clip, with the same frames as ondula
# animate's and nothing said.
ffmpeg_frames() {  # DIR SIZE FRAME_BYTES
    ffmpeg -v error -i "$1/in.nut" -vf "frei0r=ondula:$ffmpeg_params" \
        -f rawvideo -pix_fmt rgba "$1/ffmpeg.rgba" 2>"$1/ffmpeg.err" ||
        die "ffmpeg failed: $(cat "$1/ffmpeg.err")"
    [ ! -s "$1/ffmpeg.err" ] || die "ffmpeg said: $(cat "$1/ffmpeg.err")"
    same_frames "ffmpeg $2" "$1/ffmpeg.rgba" "$1/expected.rgba" "$3" "$frames"
    ok "ffmpeg $2: $frames frames equal ondula animate's"
}
gst_frames() {  # DIR WIDTH HEIGHT
    gst-launch-1.0 -q filesrc location="$1/in.rgba" \
        ! rawvideoparse width="$2" height="$3" format=rgba framerate="$fps/1" \
        ! frei0r-filter-ondula "${gst_params[@]}" \
        ! filesink location="$1/gst.rgba" >"$1/gst.log" 2>&1 ||
        die "gst-launch failed: $(cat "$1/gst.log")"
    ! grep -q "ondula (frei0r)" "$1/gst.log" || die "gst-launch: $(cat "$1/gst.log")"
    same_frames "gst-launch $2x$3" "$1/gst.rgba" "$1/expected.rgba" $(($2 * $3 * 4)) "$frames"
    ok "gst-launch $2x$3: $frames frames equal ondula animate's"
}

for size in 128x61 97x45; do
    width=${size%x*} height=${size#*x}
    dir=$tmp/$size
    frame_bytes=$((width * height * 4))
    make_clip "$dir" "$width" "$height"
    animate "$dir" "$width" "$height" "$dir/expected.rgba"

    # --- ffmpeg: milliseconds, found out by the filter itself ------------
    if [ "$width" = 128 ]; then
        ffmpeg_frames "$dir" "$size" "$frame_bytes"

        # Two instances in one process: two filter chains.
        ffmpeg -v error -i "$dir/in.nut" -filter_complex \
            "[0:v]split[a][b];[a]frei0r=ondula:$ffmpeg_params[x];[b]frei0r=ondula:$ffmpeg_params[y]" \
            -map "[x]" -f rawvideo -pix_fmt rgba "$dir/ffmpeg-1.rgba" \
            -map "[y]" -f rawvideo -pix_fmt rgba "$dir/ffmpeg-2.rgba" ||
            die "ffmpeg with two filter chains failed"
        for out in ffmpeg-1 ffmpeg-2; do
            same_frames "ffmpeg, two chains" "$dir/$out.rgba" "$dir/expected.rgba" "$frame_bytes" "$frames"
        done
        ok "ffmpeg $size, two instances in one process: both equal one"
    else
        # At many widths ffmpeg 5.1 hands the filter padded rows without
        # their time; the filter says so once, and the clip still comes out.
        ffmpeg -v error -i "$dir/in.nut" -vf "frei0r=ondula:$ffmpeg_params" \
            -f rawvideo -pix_fmt rgba "$dir/faulty.rgba" 2>"$dir/faulty.err" ||
            die "ffmpeg at width $width failed: $(cat "$dir/faulty.err")"
        [ "$(stat -c %s "$dir/faulty.rgba")" -eq $((frames * frame_bytes)) ] ||
            die "ffmpeg at width $width wrote a clip of another length"
        [ "$(grep -c 'ondula (frei0r): the host passed the time' "$dir/faulty.err")" -eq 1 ] ||
            die "the filter did not say once that ffmpeg lost the time: $(cat "$dir/faulty.err")"
        ok "ffmpeg $size unpadded: ffmpeg's lost time said once, no failure"

        # The README's workaround: pad to a width that is a multiple of 64,
        # crop after. The layer is then the padded frame.
        padded=$tmp/${size}-padded
        mkdir -p "$padded/png"
        ffmpeg -v error -start_number 0 -i "$dir/png/%04d.png" \
            -vf "pad=128:$height:0:0:color=black@0" -start_number 0 "$padded/png/%04d.png"
        animate "$padded" 128 "$height" "$padded/full.rgba"
        ffmpeg -v error -f rawvideo -pix_fmt rgba -s "128x$height" -i "$padded/full.rgba" \
            -vf "crop=$width:$height:0:0" -f rawvideo -pix_fmt rgba "$padded/expected.rgba"
        ffmpeg -v error -i "$dir/in.nut" \
            -vf "pad=128:ih:0:0:color=black@0,frei0r=ondula:$ffmpeg_params,crop=$width:ih:0:0" \
            -f rawvideo -pix_fmt rgba "$dir/ffmpeg.rgba" 2>"$dir/ffmpeg.err" ||
            die "ffmpeg with pad and crop failed: $(cat "$dir/ffmpeg.err")"
        [ ! -s "$dir/ffmpeg.err" ] || die "ffmpeg with pad and crop said: $(cat "$dir/ffmpeg.err")"
        same_frames "ffmpeg $size padded" "$dir/ffmpeg.rgba" "$padded/expected.rgba" "$frame_bytes" "$frames"
        ok "ffmpeg $size padded to 128 and cropped: $frames frames equal ondula animate's"
    fi

    # --- melt: seconds ----------------------------------------------------
    cat >"$dir/profile" <<EOF
description=frei0r test
width=$width
height=$height
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$width
display_aspect_den=$height
frame_rate_num=$fps
frame_rate_den=1
colorspace=709
EOF
    run_melt() {  # OUT REAL_TIME PARAMS...
        local out=$1 real_time=$2
        shift 2
        melt -profile "$dir/profile" -silent -quiet "$dir/in.nut" -filter frei0r.ondula "$@" \
            -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 \
            real_time="$real_time" >"$dir/melt.log" 2>&1 || die "melt failed: $(cat "$dir/melt.log")"
        ! grep -q "ondula (frei0r)" "$dir/melt.log" || die "melt: $(grep "ondula (frei0r)" "$dir/melt.log")"
    }
    # melt ends a clip one frame early.
    run_melt "$dir/melt.rgba" -1 "${melt_params[@]}"
    same_frames "melt $size" "$dir/melt.rgba" "$dir/expected.rgba" "$frame_bytes" $((frames - 1))
    ok "melt $size: the frames equal ondula animate's"

    # Two render threads, an instance each.
    run_melt "$dir/melt-2.rgba" -2 "${melt_params[@]}"
    cmp -s "$dir/melt-2.rgba" "$dir/melt.rgba" || die "melt with two render threads renders other frames"
    ok "melt $size, two instances on two threads: the frames of one"

    # A keyframed height: 0.1 (40) at frame 0 to 0.4 (160) at frame 11.
    animate "$dir" "$width" "$height" "$dir/keyed.rgba" "40@0f,160@11f"
    run_melt "$dir/melt-keyed.rgba" -1 "${melt_params[@]:0:6}" "6=0=0.1;11=0.4" "${melt_params[7]}"
    same_frames "melt $size keyframed" "$dir/melt-keyed.rgba" "$dir/keyed.rgba" "$frame_bytes" $((frames - 1))
    ok "melt $size with a keyframed wave height: the frames equal ondula animate's"

    # --- gst-launch: seconds, from nanosecond time stamps -----------------
    gst_frames "$dir" "$width" "$height"
done

# --- hosts whose times are rounded: the Frame Rate parameter ------------------
# Matroska's time base is 1/1000: ffmpeg hands the filter whole milliseconds
# (42 for 1/24 s), and GStreamer's stamps at 24000/1001 are nanoseconds that
# do not always lead back to the frame. Told the rate, the filter renders
# each frame at its own time; untold, some frames differ.
rounded=$tmp/rounded
mkdir -p "$rounded"
# ondula animate over DIR's png/ at RATE, for a layer of WIDTH x HEIGHT.
animate_at() {  # DIR RATE COUNT WIDTH HEIGHT OUT
    rm -rf "$1/anim" && mkdir "$1/anim"
    # shellcheck disable=SC2046
    "$ondula" animate --input "$1/png/%04d.png" --output "$1/anim/%04d.png" --frames "0-$(($3 - 1))" \
        --fps "$2" --keep-size --depth 8 --quiet $(flags "$4" "$5" 120) >/dev/null ||
        die "ondula animate at $2 fps failed"
    ffmpeg -v error -start_number 0 -i "$1/anim/%04d.png" -f rawvideo -pix_fmt rgba "$6"
}
differing_frames() {  # A B FRAME_BYTES COUNT
    local differ=0 i
    for ((i = 0; i < $4; i++)); do
        cmp -s <(dd if="$1" bs="$3" skip="$i" count=1 2>/dev/null) \
               <(dd if="$2" bs="$3" skip="$i" count=1 2>/dev/null) || differ=$((differ + 1))
    done
    echo "$differ"
}
for rate in 24:0.024 30000/1001:0.02997 60:0.06; do
    fps_of=${rate%%:*} control=${rate#*:}
    dir=$rounded/mkv-${fps_of%%/*}
    mkdir -p "$dir/png"
    ffmpeg -v error -f lavfi -i "testsrc2=size=128x64:rate=$fps_of,format=rgba" -frames:v 24 \
        -c:v rawvideo -pix_fmt rgba -f matroska "$dir/in.mkv" || die "cannot make a Matroska clip"
    ffmpeg -v error -i "$dir/in.mkv" -start_number 0 "$dir/png/%04d.png"
    animate_at "$dir" "$fps_of" 24 128 64 "$dir/expected.rgba"
    ffmpeg -v error -i "$dir/in.mkv" -vf "frei0r=ondula:$ffmpeg_params|y|$control" \
        -f rawvideo -pix_fmt rgba "$dir/snapped.rgba" 2>"$dir/ffmpeg.err" || die "ffmpeg from Matroska failed"
    [ ! -s "$dir/ffmpeg.err" ] || die "ffmpeg from Matroska said: $(cat "$dir/ffmpeg.err")"
    same_frames "ffmpeg from Matroska at $fps_of, Frame Rate $control" "$dir/snapped.rgba" \
        "$dir/expected.rgba" $((128 * 64 * 4)) 24
    ffmpeg -v error -i "$dir/in.mkv" -vf "frei0r=ondula:$ffmpeg_params" \
        -f rawvideo -pix_fmt rgba "$dir/rounded.rgba"
    unsnapped=$(differing_frames "$dir/rounded.rgba" "$dir/expected.rgba" $((128 * 64 * 4)) 24)
    [ "$unsnapped" -gt 0 ] || die "ffmpeg from Matroska at $fps_of: the rounded times alone gave every frame"
    ok "ffmpeg from Matroska at $fps_of with Frame Rate $control: 24 frames equal ondula animate's ($unsnapped differ without it)"
done

dir=$rounded/gst-ntsc
mkdir -p "$dir/png"
ntsc_frames=96
ffmpeg -v error -f lavfi -i "testsrc2=size=64x32:rate=24000/1001,format=rgba" -frames:v "$ntsc_frames" \
    -f rawvideo "$dir/in.rgba"
ffmpeg -v error -f rawvideo -pix_fmt rgba -s 64x32 -r 24000/1001 -i "$dir/in.rgba" \
    -start_number 0 "$dir/png/%04d.png"
animate_at "$dir" 24000/1001 "$ntsc_frames" 64 32 "$dir/expected.rgba"
gst_ntsc() {  # OUT [FRAME_RATE_PROPERTY]
    gst-launch-1.0 -q filesrc location="$dir/in.rgba" \
        ! rawvideoparse width=64 height=32 format=rgba framerate=24000/1001 \
        ! frei0r-filter-ondula "${gst_params[@]}" "${@:2}" \
        ! filesink location="$1" >"$dir/gst.log" 2>&1 || die "gst-launch at 24000/1001 failed: $(cat "$dir/gst.log")"
}
gst_ntsc "$dir/snapped.rgba" frame-rate=0.023976
same_frames "gst-launch at 24000/1001, frame-rate 0.023976" "$dir/snapped.rgba" "$dir/expected.rgba" \
    $((64 * 32 * 4)) "$ntsc_frames"
gst_ntsc "$dir/plain.rgba"
unsnapped=$(differing_frames "$dir/plain.rgba" "$dir/expected.rgba" $((64 * 32 * 4)) "$ntsc_frames")
ok "gst-launch at 24000/1001 with frame-rate 0.023976: $ntsc_frames frames equal ondula animate's ($unsnapped differ without it)"

# --- ffmpeg at 720 wide: padded to 768 with the Radius compensated -----------
# 720 loses the time in ffmpeg 5.1. Padded to 768 with transparent pixels,
# the centre given in the padded frame's terms and the Radius as
# R x diagonal / padded diagonal, and cropped back, the frames are those of
# the 720 x 576 frame itself.
dir=$tmp/720x576
mkdir -p "$dir/png"
ffmpeg -v error -f lavfi -i "testsrc2=size=720x576:rate=25,format=rgba" -frames:v 4 \
    -c:v rawvideo -pix_fmt rgba -f nut "$dir/in.nut" || die "cannot make the 720 x 576 clip"
ffmpeg -v error -i "$dir/in.nut" -start_number 0 "$dir/png/%04d.png"
"$ondula" animate --input "$dir/png/%04d.png" --output "$dir/png/out-%04d.png" --frames 0-3 --fps 25 \
    --keep-size --depth 8 --quiet --radius 40 --center-of-ondula 360,288 --type-of-conversion 2 \
    --wave-speed 3 --wave-width 51 --wave-height 120 --ondula-phase 90 >/dev/null || die "ondula animate at 720 x 576 failed"
ffmpeg -v error -start_number 0 -i "$dir/png/out-%04d.png" -f rawvideo -pix_fmt rgba "$dir/expected.rgba"
radius=$("$ondula" params --frei0r --width 768 --height 576 --radius \
    "$(awk 'BEGIN { printf "%.17g", 40 * sqrt(720 * 720 + 576 * 576) / sqrt(768 * 768 + 576 * 576) }')" |
    awk '$2 == "Radius" { print $3 }')
ffmpeg -v error -i "$dir/in.nut" \
    -vf "pad=768:576:0:0:color=black@0,frei0r=ondula:$radius|0.46875|0.5|y|0.6|0.5|0.3|0.25,crop=720:576:0:0" \
    -f rawvideo -pix_fmt rgba "$dir/ffmpeg.rgba" 2>"$dir/ffmpeg.err" || die "ffmpeg at 720 x 576 padded failed"
[ ! -s "$dir/ffmpeg.err" ] || die "ffmpeg at 720 x 576 padded said: $(cat "$dir/ffmpeg.err")"
same_frames "ffmpeg 720 x 576 padded to 768, Radius $radius" "$dir/ffmpeg.rgba" "$dir/expected.rgba" $((720 * 576 * 4)) 4
ok "ffmpeg 720 x 576 padded to 768 with Radius $radius and cropped: the frames of the unpadded frame"

# --- the numbers for the command's flags: ondula params --frei0r ---------------
# --wave-speed 2 --wave-width 30 need seven digits (0.5666667|0.2857143);
# six, as melt -query prints a default, are not the same frames.
dir=$tmp/128x61
precise_flags=(--radius 40 --center-of-ondula 32,45.75 --type-of-conversion 2 --wave-speed 2
               --wave-width 30 --wave-height 120 --ondula-phase 90)
"$ondula" params --frei0r --width 128 --height 61 "${precise_flags[@]}" >"$dir/params.txt" ||
    die "ondula params --frei0r failed"
filter=$(sed -n 's/^ffmpeg: -vf "\(.*\)"$/\1/p' "$dir/params.txt")
[[ "$filter" == "frei0r=ondula:0.4|0.25|0.75|y|0.5666667|0.2857143|0.3|0.25" ]] ||
    die "ondula params --frei0r gives \"$filter\""
rm -rf "$dir/anim" && mkdir "$dir/anim"
"$ondula" animate --input "$dir/png/%04d.png" --output "$dir/anim/%04d.png" --frames "0-$((frames - 1))" \
    --fps "$fps" --keep-size --depth 8 --quiet "${precise_flags[@]}" >/dev/null || die "ondula animate failed"
ffmpeg -v error -start_number 0 -i "$dir/anim/%04d.png" -f rawvideo -pix_fmt rgba "$dir/precise.rgba"
ffmpeg -v error -i "$dir/in.nut" -vf "$filter" -f rawvideo -pix_fmt rgba "$dir/ffmpeg-precise.rgba"
same_frames "ffmpeg with ondula params --frei0r's numbers" "$dir/ffmpeg-precise.rgba" "$dir/precise.rgba" \
    $((128 * 61 * 4)) "$frames"
ffmpeg -v error -i "$dir/in.nut" -vf "frei0r=ondula:0.4|0.25|0.75|y|0.566667|0.285714|0.3|0.25" \
    -f rawvideo -pix_fmt rgba "$dir/ffmpeg-six.rgba"
! cmp -s "$dir/ffmpeg-six.rgba" "$dir/precise.rgba" || die "six digits gave the same frames as seven"
ok "ondula params --frei0r: $filter gives ondula animate's frames through ffmpeg (six digits do not)"

# Frames large enough that the filter converts their rows on several
# threads, with alpha: ffmpeg at a width it keeps the time at, gst-launch at
# an odd one (the last pixels of each row after the widest steps).
frames=3
for size in 1280x719 1283x719; do
    width=${size%x*} height=${size#*x}
    dir=$tmp/$size
    make_clip "$dir" "$width" "$height"
    animate "$dir" "$width" "$height" "$dir/expected.rgba"
    if [ "$width" = 1280 ]; then
        ffmpeg_frames "$dir" "$size" $((width * height * 4))
    else
        gst_frames "$dir" "$width" "$height"
    fi
done

echo "frei0r-test: all passed"
