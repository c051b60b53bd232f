#!/usr/bin/env bash
# `ondula farm` against a real Slurm: starts munged, slurmctld and slurmd for
# one node on loopback in a temporary folder (as root, without systemd),
# renders clips through it and stops every daemon by its process id.
#   scripts/farm-test.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/linux}
ondula=$(realpath "$build/bin/ondula")
[ -x "$ondula" ] || { echo "farm-test.sh: no $build/bin/ondula; build first" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "farm-test.sh: skipped: starting Slurm's daemons needs root"
    exit 0
fi
for program in munged slurmctld slurmd sbatch squeue scancel ffmpeg ffprobe; do
    command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] ||
        { echo "farm-test.sh: $program is missing (scripts/setup.sh --tests installs it)" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/ondula-farm-test.XXXXXX)
chmod 0755 "$tmp"  # munged's socket must be reachable through it
pids=()
cleanup() {
    local i
    # slurmd and slurmctld first, munged (which they talk to) last.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "farm-test.sh: FAILED: $*" >&2
    for log in "$tmp"/log/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ctld_port=
for base in 6817 16817 26817; do
    if port_free "$base" && port_free $((base + 1)); then ctld_port=$base; break; fi
done
[ -n "$ctld_port" ] || fail "no free pair of ports for slurmctld and slurmd"
slurmd_port=$((ctld_port + 1))

# munged refuses to run as root and /run/munge may not exist: it runs as
# the munge user with a key and a socket folder of its own.
mkdir -p "$tmp/munge" "$tmp/munge-key" "$tmp/state" "$tmp/spool" "$tmp/log"
chown munge:munge "$tmp/munge" "$tmp/munge-key"
chmod 0755 "$tmp/munge"
chmod 0700 "$tmp/munge-key"
head -c 1024 /dev/urandom >"$tmp/munge-key/munge.key"
chown munge:munge "$tmp/munge-key/munge.key"
chmod 0600 "$tmp/munge-key/munge.key"
# setpriv runs it in place (no process in between), so $! is munged itself.
setpriv --reuid=munge --regid=munge --init-groups -- /usr/sbin/munged --foreground \
    --socket="$tmp/munge/munge.socket" --key-file="$tmp/munge-key/munge.key" \
    --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/log/munged.log" \
    --seed-file="$tmp/munge/munged.seed" >>"$tmp/log/munged.log" 2>&1 &
pids+=($!)

# The node line as slurmd sees this machine: a CPU or memory count that
# differs makes the node unusable.
node=$(/usr/sbin/slurmd -C | head -n 1)
name=${node#NodeName=}
name=${name%% *}
# batch_sched_delay=0: a job that can start does so at once, not up to 3 s
# later (the assemble job after its tasks, each test's tasks after submit).
cat >"$tmp/slurm.conf" <<EOF
ClusterName=ondulatest
SlurmctldHost=$name(127.0.0.1)
SlurmUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/munge.socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
DependencyParameters=kill_invalid_depend
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=farmtest Nodes=$name Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$tmp/slurm.conf
for _ in $(seq 1 50); do [ -S "$tmp/munge/munge.socket" ] && break; sleep 0.1; done
/usr/sbin/slurmctld -D -f "$SLURM_CONF" >>"$tmp/log/slurmctld.log" 2>&1 &
pids+=($!)
/usr/sbin/slurmd -D -f "$SLURM_CONF" >>"$tmp/log/slurmd.log" 2>&1 &
pids+=($!)
idle=
for _ in $(seq 1 120); do
    if sinfo -h -o '%T' 2>/dev/null | grep -qx idle; then idle=1; break; fi
    sleep 0.5
done
[ -n "$idle" ] || fail "the Slurm node did not come up idle"
echo "farm: Slurm is up (node $name, ports $ctld_port and $slurmd_port)"

# The farm job's state: the last word of status's first line.
state_of() { "$ondula" farm status "$1" | sed -n '1s/.*: //p'; }
# Waits until the farm job is in none of the running states; prints it.
wait_ended() {
    local state
    for _ in $(seq 1 240); do
        state=$(state_of "$1")
        [ "$state" != running ] && { echo "$state"; return; }
        sleep 0.5
    done
    fail "farm job $1 still runs after 120 s"
}
# The decoded frames of a clip, one checksum a frame (its picture alone).
frame_sums() { ffmpeg -v error -i "file:$1" -map 0:v:0 -f framemd5 - | grep -v '^#'; }
# The numbered job id from submit's first line.
job_of() { sed -n '1s/^submitted job \([0-9]*\):.*/\1/p' <<<"$1"; }

flags=(--radius 60 --wave-height 30 --wave-width 10 --wave-speed 2)

# --- A clip in 4 chunks is the clip of the whole range ---------------------
mkdir -p "$tmp/in"
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=24 -frames:v 1 "$tmp/in/still.png"
# A space and a quote in the output's name: every word reaches the task as is.
clip="$tmp/out dir/clip 'one'.mp4"
dry=$("$ondula" farm submit --input "$tmp/in/still.png" --output "$clip" --frames 0-11 \
      --chunk 3 "${flags[@]}" --dry-run)
grep -q -- "--array=0-3" <<<"$dry" || fail "the dry run shows no array of 4 tasks"
grep -qF -- "'--output=$tmp/out dir/clip '\\''one'\\''.mp4'" <<<"$dry" ||
    fail "the dry run does not quote the clip's name: $dry"
[ ! -e "$tmp/out dir" ] || fail "the dry run made the output folder"
out=$("$ondula" farm submit --input "$tmp/in/still.png" --output "$clip" --frames 0-11 \
      --chunk 3 "${flags[@]}")
job=$(job_of "$out")
[ -n "$job" ] || fail "submit printed no job id: $out"
state=$(wait_ended "$job")
[ "$state" = done ] || fail "the 4-chunk job ended $state: $("$ondula" farm status "$job")"
"$ondula" animate --input "$tmp/in/still.png" --output "$tmp/whole.mp4" --frames 0-11 \
    "${flags[@]}" --quiet >/dev/null
"$ondula" animate --input "$tmp/in/still.png" --output "$tmp/whole/%06d.png" --frames 0-11 \
    "${flags[@]}" --quiet >/dev/null
for n in $(seq -f %06g 0 11); do
    cmp -s "$tmp/whole/$n.png" "$clip.farm/frames/$n.png" || fail "frame $n differs from animate's"
done
[ "$(frame_sums "$clip")" = "$(frame_sums "$tmp/whole.mp4")" ] ||
    fail "the assembled clip's frames differ from animate's"
[ "$(frame_sums "$clip" | wc -l)" -eq 12 ] || fail "the assembled clip does not hold 12 frames"
echo "farm: a clip in 4 chunks equals animate's clip of the whole range"

# --- A video with sound in 4 chunks is animate's clip, sound and all -------
# Pixels 3:2 wide, so that the pixel aspect too must reach every task.
ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=24:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
    -vf setsar=3/2 -c:v libx264 -c:a aac -shortest "$tmp/in/video.mp4"
vclip="$tmp/outv/clip.mkv"
# No --frames: the video's own 24 frames, and its rate and pixel aspect
# given to each task and to the assemble job as flags.
dry=$("$ondula" farm submit --input "$tmp/in/video.mp4" --output "$vclip" --chunk 6 \
      "${flags[@]}" --dry-run)
grep -q -- "--array=0-3" <<<"$dry" || fail "the video's dry run shows no array of 4 tasks: $dry"
[ "$(grep -c -- "'--fps=24' '--pixel-aspect=3/2'" <<<"$dry")" -eq 2 ] ||
    fail "the tasks and the assemble job are not given the video's rate and aspect: $dry"
# Frames past the video's end are refused at submit, not in their tasks.
if "$ondula" farm submit --input "$tmp/in/video.mp4" --output "$vclip" --frames 20-30 \
       --dry-run >/dev/null 2>"$tmp/err"; then
    fail "submit accepted frames past the video's end"
fi
grep -q "holds 24 frames, 0 to 23: frames 20 to 30 go past its end" "$tmp/err" ||
    fail "unclear refusal of frames past the video's end: $(cat "$tmp/err")"
out=$("$ondula" farm submit --input "$tmp/in/video.mp4" --output "$vclip" --chunk 6 \
      "${flags[@]}")
jobv=$(job_of "$out")
[ -n "$jobv" ] || fail "submit printed no job id for the video: $out"
state=$(wait_ended "$jobv")
[ "$state" = done ] || fail "the video job ended $state: $("$ondula" farm status "$jobv")"
"$ondula" animate --input "$tmp/in/video.mp4" --output "$tmp/wholev.mkv" "${flags[@]}" \
    --quiet >/dev/null
[ "$(frame_sums "$vclip" | wc -l)" -eq 24 ] || fail "the assembled video does not hold 24 frames"
[ "$(frame_sums "$vclip")" = "$(frame_sums "$tmp/wholev.mkv")" ] ||
    fail "the assembled video's frames differ from animate's"
# The decoded sound, and its length as the container says it.
sound() { ffmpeg -v error -i "file:$1" -map 0:a:0 -f md5 -; }
sound_seconds() {
    ffprobe -v error -select_streams a:0 -show_entries stream_tags=DURATION -of csv=p=0 \
        "file:$1" | awk -F: '{ print $1 * 3600 + $2 * 60 + $3 }'
}
[ -n "$(sound "$vclip")" ] || fail "the assembled video has no sound"
[ "$(sound "$vclip")" = "$(sound "$tmp/wholev.mkv")" ] ||
    fail "the assembled video's sound differs from animate's"
awk -v a="$(sound_seconds "$vclip")" -v b="$(sound_seconds "$tmp/wholev.mkv")" \
    'BEGIN { d = a - b; exit !(a > 0.9 && d < 1 / 24 && d > -1 / 24) }' ||
    fail "the assembled video's sound lasts $(sound_seconds "$vclip") s," \
        "animate's $(sound_seconds "$tmp/wholev.mkv") s"
echo "farm: a video with sound in 4 chunks equals animate's clip, its sound kept"

# A second submission into the same farm folder is refused: its frames
# would be taken as rendered.
if "$ondula" farm submit --input "$tmp/in/still.png" --output "$clip" --frames 0-11 \
       --chunk 3 >/dev/null 2>&1; then
    fail "submit reused a farm folder that holds frames"
fi
touch "$tmp/a-file"
if "$ondula" farm submit --output "$tmp/a-file/clip.mp4" --frames 0-3 2>"$tmp/err"; then
    fail "submit accepted an output folder that cannot be made"
fi
grep -q "cannot write the output" "$tmp/err" || fail "unclear refusal: $(cat "$tmp/err")"

# --- A failed task: named, no assemble, retried for its frames alone -------
mkdir -p "$tmp/seq"
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=24 -frames:v 12 -start_number 0 \
    "$tmp/seq/%04d.png"
cp "$tmp/seq/0007.png" "$tmp/good-0007.png"
# The header is whole, so the job is accepted; the image data is cut short.
head -c 200 "$tmp/good-0007.png" >"$tmp/seq/0007.png"
clip2="$tmp/out2/clip.mp4"
out=$("$ondula" farm submit --input "$tmp/seq/%04d.png" --output "$clip2" --frames 0-11 \
      --chunk 3 "${flags[@]}")
job2=$(job_of "$out")
state=$(wait_ended "$job2")
status=$("$ondula" farm status "$job2")
[ "$state" = failed ] || fail "the job with a broken input frame ended $state: $status"
grep -q "task 2 (job ${job2}_2, frames 6-8): FAILED" <<<"$status" ||
    fail "status does not name the failed task: $status"
grep -q "1 failed" <<<"$status" || fail "status counts other tasks as failed: $status"
# The assemble job is cancelled for its dependency and never starts.
for _ in $(seq 1 60); do
    grep -q "^assemble job .*: CANCELLED" <<<"$status" && break
    sleep 0.5
    status=$("$ondula" farm status "$job2")
done
grep -q "^assemble job .*: CANCELLED (DependencyNeverSatisfied)" <<<"$status" ||
    fail "the assemble job was not cancelled: $status"
[ ! -e "$clip2" ] || fail "a clip was written although a task failed"
ls "$clip2.farm/logs"/assemble-* >/dev/null 2>&1 && fail "the assemble job ran"
cp "$tmp/good-0007.png" "$tmp/seq/0007.png"
out=$("$ondula" farm retry "$job2")
grep -q "task 2 again (3 frames)" <<<"$out" || fail "retry did not resubmit task 2 alone: $out"
state=$(wait_ended "$job2")
[ "$state" = done ] || fail "the retried job ended $state: $("$ondula" farm status "$job2")"
"$ondula" animate --input "$tmp/seq/%04d.png" --output "$tmp/whole2.mp4" --frames 0-11 \
    "${flags[@]}" --quiet >/dev/null
[ "$(frame_sums "$clip2")" = "$(frame_sums "$tmp/whole2.mp4")" ] ||
    fail "the retried clip's frames differ from animate's"
grep -q "nothing to retry" <<<"$("$ondula" farm retry "$clip2.farm")" ||
    fail "retry of a finished job did something"
echo "farm: a failed task is named, the clip waits for it, and retry completes it"

# --- Cancel: nothing runs, no partial frame --------------------------------
ffmpeg -v error -f lavfi -i testsrc=size=1280x720 -frames:v 1 "$tmp/in/large.png"
clip3="$tmp/out3/clip.mp4"
out=$("$ondula" farm submit --input "$tmp/in/large.png" --output "$clip3" --frames 0-199 \
      --chunk 50 --threads 1 "${flags[@]}")
job3=$(job_of "$out")
for _ in $(seq 1 240); do
    ls "$clip3.farm/frames"/*.png >/dev/null 2>&1 && break
    sleep 0.25
done
"$ondula" farm cancel "$job3" >/dev/null
[ -z "$(squeue -h -t all -r -j "$job3" -o '%T' | grep -v -x -e CANCELLED -e COMPLETED -e FAILED)" ] ||
    fail "tasks still run after cancel: $(squeue -h -t all -r -j "$job3")"
if find "$clip3.farm/frames" "$tmp/out3" -name '*.tmp' -o -name '*.part' | grep -q .; then
    fail "cancel left partial files: $(find "$tmp/out3" -name '*.tmp' -o -name '*.part')"
fi
for frame in "$clip3.farm/frames"/*.png; do
    ffmpeg -v error -i "file:$frame" -f null - || fail "$frame does not decode after cancel"
done
[ "$(state_of "$job3")" = cancelled ] || fail "status does not say cancelled"
[ ! -e "$clip3" ] || fail "a clip was written for a cancelled job"
echo "farm: cancel leaves no running task and no partial frame"
echo "farm: all tests passed"
