#!/usr/bin/env bash
# `ondula farm` against a real Slurm: starts munged, slurmctld and slurmd for
# one node on loopback in a temporary folder (as root, without systemd),
# renders clips and frames through it, kills its tasks, its assemble job and
# slurmctld itself, fills the farm folder's disk, and in the end (or on any
# failure) cancels every job and stops every daemon by its process id.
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
mounted=
cleanup() {
    local i p
    # Jobs first, so that no task outlives the daemons; then whatever the
    # jobs started that still runs in this test's folders, by its id.
    if [ ${#pids[@]} -ge 3 ] && kill -0 "${pids[1]}" 2>/dev/null; then
        timeout 10 scancel --user="$(id -u)" 2>/dev/null || true
        for _ in $(seq 1 20); do
            [ -z "$(timeout 5 squeue -h 2>/dev/null)" ] && break
            sleep 0.25
        done
    fi
    for p in /proc/[0-9]*; do
        case "$(readlink "$p/cwd" 2>/dev/null)" in
            "$tmp"/*) kill -9 "${p#/proc/}" 2>/dev/null || true ;;
        esac
    done
    # slurmd and slurmctld first, munged (which they talk to) last.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true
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
wait_idle() {
    local _
    for _ in $(seq 1 120); do
        sinfo -h -o '%T' 2>/dev/null | grep -qx idle && return
        sleep 0.25
    done
    fail "the Slurm node did not come up idle"
}
wait_idle
echo "farm ($SECONDS s): Slurm is up (node $name, ports $ctld_port and $slurmd_port)"

# The farm job's state: the last word of status's first line.
state_of() { "$ondula" farm status "$1" | sed -n '1s/.*: //p'; }
# Waits until the farm job is in none of the running states; prints it.
wait_ended() {
    local state
    for _ in $(seq 1 300); do
        state=$(state_of "$1")
        [ "$state" != running ] && { echo "$state"; return; }
        sleep 0.2
    done
    fail "farm job $1 still runs after a minute"
}
# The decoded frames of a clip, one checksum a frame (its picture alone).
frame_sums() { ffmpeg -v error -i "file:$1" -map 0:v:0 -f framemd5 - | grep -v '^#'; }
# The numbered job id from submit's first line, and the assemble job's.
job_of() { sed -n '1s/^submitted job \([0-9]*\):.*/\1/p' <<<"$1"; }
assemble_of() { sed -n 's/^assemble job \([0-9]*\) writes .*/\1/p' <<<"$1"; }
# Waits until `test` "$@" holds (a tenth of a second between tries).
wait_for() {
    local what=$1
    shift
    for _ in $(seq 1 600); do
        "$@" && return
        sleep 0.1
    done
    fail "$what did not happen in a minute"
}
# The writers' temporary files anywhere under the folders given.
partials() { find "$@" -name '.ondula-*.tmp' -o -name '.ondula-*.probe'; }
# The ids of the ondula processes of farm job FOLDER's running Slurm jobs
# of STEP (task or assemble), as their node lists them.
ondula_in() {
    local farm_id id p
    farm_id=$(sed -n 's/^id=//p' "$1/farm.job")
    for id in $(squeue -h -u "$(id -u)" -t running -o '%A %j' | grep "\.$farm_id\." |
                if [ "$2" = assemble ]; then grep '\.assemble$'; else grep -v '\.assemble$'; fi |
                cut -d' ' -f1); do
        for p in $(scontrol listpids "$id" 2>/dev/null | awk 'NR > 1 { print $1 }'); do
            [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$ondula" ] && echo "$p"
        done
    done
    return 0
}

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
echo "farm ($SECONDS s): a clip in 4 chunks equals animate's clip of the whole range"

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
echo "farm ($SECONDS s): a video with sound in 4 chunks equals animate's clip, its sound kept"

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
grep -q "task 2 again ([12] frames)" <<<"$out" || fail "retry did not resubmit task 2 alone: $out"
state=$(wait_ended "$job2")
[ "$state" = done ] || fail "the retried job ended $state: $("$ondula" farm status "$job2")"
"$ondula" animate --input "$tmp/seq/%04d.png" --output "$tmp/whole2.mp4" --frames 0-11 \
    "${flags[@]}" --quiet >/dev/null
[ "$(frame_sums "$clip2")" = "$(frame_sums "$tmp/whole2.mp4")" ] ||
    fail "the retried clip's frames differ from animate's"
grep -q "nothing to retry" <<<"$("$ondula" farm retry "$clip2.farm")" ||
    fail "retry of a finished job did something"
echo "farm ($SECONDS s): a failed task is named, the clip waits for it, and retry completes it"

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
[ -z "$(partials "$tmp/out3")" ] || fail "cancel left partial files: $(partials "$tmp/out3")"
for frame in "$clip3.farm/frames"/*.png; do
    ffmpeg -v error -i "file:$frame" -f null - || fail "$frame does not decode after cancel"
done
[ "$(state_of "$job3")" = cancelled ] || fail "status does not say cancelled"
[ ! -e "$clip3" ] || fail "a clip was written for a cancelled job"
echo "farm ($SECONDS s): cancel leaves no running task and no partial frame"

# --- Frames at a PNG output are not this job's ------------------------------
# Another render's frames are there already; the farm job renders its own
# over them, and a second job to the same output is refused.
pngs="$tmp/out4/f_%04d.png"
"$ondula" animate --input "$tmp/in/still.png" --output "$pngs" --frames 0-3 --radius 30 \
    --quiet >/dev/null
out=$("$ondula" farm submit --input "$tmp/in/still.png" --output "$pngs" --frames 0-3 --chunk 2 \
      "${flags[@]}")
job4=$(job_of "$out")
state=$(wait_ended "$job4")
[ "$state" = done ] || fail "the PNG job ended $state: $("$ondula" farm status "$job4")"
"$ondula" animate --input "$tmp/in/still.png" --output "$tmp/whole4/f_%04d.png" --frames 0-3 \
    "${flags[@]}" --quiet >/dev/null
for n in 0000 0001 0002 0003; do
    cmp -s "$tmp/whole4/f_$n.png" "$tmp/out4/f_$n.png" ||
        fail "frame $n at the PNG output is not this job's render"
done
if "$ondula" farm submit --input "$tmp/in/still.png" --output "$pngs" --frames 0-3 \
       --work "$tmp/other-work" 2>"$tmp/err" >/dev/null; then
    fail "a second job was given an output that is another job's"
fi
grep -q "is the output of another farm job, $tmp/out4/f_%04d.png.farm" "$tmp/err" ||
    fail "unclear refusal of a second job: $(cat "$tmp/err")"
echo "farm ($SECONDS s): a PNG job renders its own frames over others', and keeps its output"

# --- Two submits to one output at once: one is accepted ---------------------
# Half the rounds into one farm folder, half into two; every round's winner
# goes with its folder, so the next round takes over a claim that is stale.
# --begin keeps the jobs from running.
race="$tmp/out5/clip.mp4"
for round in $(seq 1 10); do
    work=(--work "$tmp/race-a" --work "$tmp/race-b")
    [ $((round % 2)) -eq 0 ] && work=(--work "$tmp/race" --work "$tmp/race")
    racers=()
    for i in 0 1; do
        "$ondula" farm submit --input "$tmp/in/still.png" --output "$race" --frames 0-1 \
            --downsample 4 "${work[@]:$((2 * i)):2}" --sbatch=--begin=now+3600 \
            >"$tmp/race-$i.out" 2>"$tmp/race-$i.err" &
        racers+=($!)
    done
    accepted=0
    for pid in "${racers[@]}"; do
        wait "$pid" && accepted=$((accepted + 1))
    done
    [ "$accepted" -eq 1 ] ||
        fail "round $round: $accepted submits to one output were accepted:" \
            "$(cat "$tmp"/race-?.out "$tmp"/race-?.err)"
    winner=$(grep -l "^submitted job" "$tmp"/race-?.out)
    folder=$(sed -n 's/^farm folder //p' "$winner")
    grep -q "id=$(sed -n 's/^id=//p' "$folder/farm.job")" "$tmp/out5/.clip.mp4.ondula-farm" ||
        fail "round $round: the claim does not name the accepted job"
    "$ondula" farm cancel "$folder" >/dev/null || fail "round $round: cancel failed"
    rm -rf "$tmp/race" "$tmp/race-a" "$tmp/race-b"
done
echo "farm ($SECONDS s): of two submits to one output started together, one is accepted (10 rounds)"

# --- More tasks than the cluster's MaxArraySize -----------------------------
if "$ondula" farm submit --output "$tmp/out6/f_%04d.png" --frames 0-1001 --chunk 1 \
       --downsample 8 >/dev/null 2>"$tmp/err"; then
    fail "submit accepted 1002 tasks"
fi
grep -q "1002 tasks of 1 frames are more than this cluster takes in one job array .*(at most 1001): --chunk 2 or more fits" \
    "$tmp/err" || fail "unclear refusal of 1002 tasks: $(cat "$tmp/err")"

# --- A task and the assemble job killed mid-write ---------------------------
# Each leaves a temporary file of the writer's; retry removes them, and the
# clip is this job's.
clip7="$tmp/out7/clip.mp4"
ffmpeg -v error -f lavfi -i testsrc=size=640x360 -frames:v 1 "$tmp/in/medium.png"
kill_flags=(--input "$tmp/in/medium.png" --frames 0-23 --png-level 9 "${flags[@]}")
out=$("$ondula" farm submit "${kill_flags[@]}" --output "$clip7" --chunk 12 --threads 1)
job7=$(job_of "$out")
# Stops the job's `ondula farm STEP` processes at a moment when a temporary
# file of the writer's is in FOLDER, then kills them.
kill_mid_write() {
    local running
    for _ in $(seq 1 1200); do
        running=$(ondula_in "$clip7.farm" "$1")
        if [ -n "$running" ]; then
            kill -STOP $running 2>/dev/null || true
            if [ -n "$(find "$2" -maxdepth 1 -name '.ondula-*.tmp')" ]; then
                kill -9 $running 2>/dev/null || true
                return
            fi
            kill -CONT $running 2>/dev/null || true
        fi
        sleep 0.02
    done
    fail "no partial file of job $job7's $1 step in $2 in a minute"
}
kill_mid_write task "$clip7.farm/frames"
partial_frame=$(partials "$clip7.farm/frames" | head -n 1)
[ "$(wait_ended "$job7")" = failed ] || fail "the job with a killed task did not fail"
[ -e "$partial_frame" ] || fail "the killed task left no partial frame to test the clean-up with"
"$ondula" farm retry "$job7" >/dev/null
[ ! -e "$partial_frame" ] || fail "retry left $partial_frame"
kill_mid_write assemble "$tmp/out7"
[ "$(wait_ended "$job7")" = failed ] || fail "the job with a killed assemble job did not fail"
partial_clip=$(partials "$tmp/out7" | grep -v "/clip.mp4.farm/" | head -n 1)
[ -n "$partial_clip" ] || fail "the killed assemble job left no partial clip to test with"
[ ! -e "$clip7" ] || fail "a clip was written by the killed assemble job"
out=$("$ondula" farm retry "$job7")
grep -q "^assemble job [0-9]* writes $clip7$" <<<"$out" ||
    fail "retry did not submit the assemble job alone: $out"
[ "$(wait_ended "$job7")" = done ] || fail "the retried job is not done"
[ -z "$(partials "$tmp/out7")" ] || fail "partial files are left: $(partials "$tmp/out7")"
"$ondula" animate "${kill_flags[@]}" --output "$tmp/whole7.mp4" --quiet >/dev/null
[ "$(frame_sums "$clip7")" = "$(frame_sums "$tmp/whole7.mp4")" ] ||
    fail "the clip after the killed jobs is not animate's"
echo "farm ($SECONDS s): a task and the assemble job killed mid-write leave nothing partial after retry"

# --- The farm folder's disk full: nothing runs unrecorded -------------------
mkdir -p "$tmp/full"
if mount -t tmpfs -o size=4m tmpfs "$tmp/full" 2>/dev/null; then
    mounted="$tmp/full"
    cp "$tmp/seq/0007.png" "$tmp/good-0007.png"
    head -c 200 "$tmp/good-0007.png" >"$tmp/seq/0007.png"
    clip8="$tmp/out8/clip.mp4"
    out=$("$ondula" farm submit --input "$tmp/seq/%04d.png" --output "$clip8" --frames 0-11 \
          --chunk 6 --work "$tmp/full/job" "${flags[@]}")
    job8=$(job_of "$out")
    [ "$(wait_ended "$job8")" = failed ] || fail "the job on the small disk did not fail"
    cp "$tmp/good-0007.png" "$tmp/seq/0007.png"
    fill() { dd if=/dev/zero of="$tmp/full/fill" bs=64k 2>/dev/null || true; }
    # This farm job's jobs that have not ended (squeue's default states).
    active() { squeue -h -u "$(id -u)" -o '%j' | grep -c "$(sed -n 's/^id=//p' "$tmp/full/job/farm.job")" || true; }
    # Full before the submission: nothing is submitted.
    fill
    if "$ondula" farm retry "$job8" >/dev/null 2>"$tmp/err"; then
        fail "retry on a full disk succeeded"
    fi
    grep -q "so nothing was submitted" "$tmp/err" || fail "unclear retry on a full disk: $(cat "$tmp/err")"
    [ "$(active)" -eq 0 ] || fail "a job runs that the record does not know"
    # Full once the tasks are submitted: they are cancelled again.
    rm -f "$tmp/full/fill"
    mkdir -p "$tmp/wrap"
    cat >"$tmp/wrap/sbatch" <<WRAP
#!/bin/sh
$(command -v sbatch) "\$@"
code=\$?
dd if=/dev/zero of='$tmp/full/fill' bs=64k 2>/dev/null
exit \$code
WRAP
    chmod +x "$tmp/wrap/sbatch"
    if PATH="$tmp/wrap:$PATH" "$ondula" farm retry "$job8" >/dev/null 2>"$tmp/err"; then
        fail "retry succeeded with its record unwritable"
    fi
    grep -q "was cancelled again" "$tmp/err" || fail "unclear retry with its record unwritable: $(cat "$tmp/err")"
    none_active() { [ "$(active)" -eq 0 ]; }
    wait_for "the unrecorded jobs to end" none_active
    grep -q "nothing was running" <<<"$("$ondula" farm cancel "$tmp/full/job")" ||
        fail "cancel found a job still running"
    [ "$(state_of "$tmp/full/job")" = failed ] || fail "status after the unrecorded retry is not failed"
    rm -f "$tmp/full/fill"
    "$ondula" farm retry "$tmp/full/job" >/dev/null || fail "retry with room again failed"
    [ "$(wait_ended "$tmp/full/job")" = done ] || fail "the job on the small disk did not finish"
    echo "farm ($SECONDS s): with the farm folder's disk full, no job runs that the record does not know"
else
    echo "farm ($SECONDS s): skipped the full-disk test: no tmpfs can be mounted here"
fi

# --- Slurm loses recent jobs and gives their ids to others ------------------
# slurmctld is killed and started again on its state of before the job (as
# a crash that lost its latest writes leaves it): Slurm forgets the job, and
# the next jobs get its ids. The old clip at the output stays what it is,
# the job is not done, and no other job's row is taken for one of its own.
clip9="$tmp/out9/clip.mp4"
"$ondula" animate --input "$tmp/in/still.png" --output "$clip9" --frames 0-3 --radius 30 \
    --quiet >/dev/null
old_clip=$(frame_sums "$clip9")
nothing_runs() { [ -z "$(squeue -h)" ]; }
wait_for "the earlier jobs to end" nothing_runs
cp -a "$tmp/state" "$tmp/state-before"
out=$("$ondula" farm submit --input "$tmp/in/still.png" --output "$clip9" --frames 0-3 --chunk 4 \
      "${flags[@]}" --sbatch=--begin=now+3600)
job9=$(job_of "$out")
assemble9=$(assemble_of "$out")
scontrol update jobid="$job9" StartTime=now
# Its task has rendered every frame and ended (a job that still runs on the
# node would keep its id from the next job), its assemble job waits.
task_ended() {
    grep -q "^tasks: 1 done, 0 running, 0 pending" <<<"$("$ondula" farm status "$job9")" &&
        [ "$(squeue -h -o %i)" = "$assemble9" ]
}
wait_for "the task of the job to be lost" task_ended
kill -9 "${pids[1]}"
{ wait "${pids[1]}"; } 2>/dev/null || true
rm -rf "$tmp/state"
mv "$tmp/state-before" "$tmp/state"
/usr/sbin/slurmctld -D -f "$SLURM_CONF" >>"$tmp/log/slurmctld.log" 2>&1 &
pids[1]=$!
answers() { squeue -h >/dev/null 2>&1; }
wait_for "slurmctld to answer" answers
# The state on disk may be older than the copy's moment: as many jobs as it
# takes to reach the lost ids.
for _ in $(seq 1 50); do
    id=$(sbatch --parsable --job-name=someone-else --output=/dev/null --wrap 'sleep 1')
    [ "$id" -ge "$assemble9" ] && break
done
[ "$id" = "$assemble9" ] || fail "Slurm did not give the lost jobs' ids again (gave $id)"
status=$("$ondula" farm status "$tmp/out9/clip.mp4.farm")
grep -q "^assemble job $assemble9: FORGOTTEN" <<<"$status" ||
    fail "status took another job's row for the assemble job: $status"
others_ended() { [ -z "$(squeue -h -n someone-else)" ]; }
wait_for "the other jobs to end" others_ended
status=$("$ondula" farm status "$tmp/out9/clip.mp4.farm")
sed -n 1p <<<"$status" | grep -q ": failed$" || fail "a lost assemble job and an old clip make: $status"
if "$ondula" farm status "$assemble9" >/dev/null 2>"$tmp/err"; then
    fail "status found the farm job by an id another job has now"
fi
grep -q "is not a farm job of ondula" "$tmp/err" || fail "unclear refusal of a reused id: $(cat "$tmp/err")"
[ "$(frame_sums "$clip9")" = "$old_clip" ] || fail "the old clip changed"
out=$("$ondula" farm retry "$tmp/out9/clip.mp4.farm")
grep -q "^assemble job [0-9]* writes $clip9$" <<<"$out" || fail "retry did not submit the assemble job alone: $out"
scontrol update jobid="$(assemble_of "$out")" StartTime=now
[ "$(wait_ended "$tmp/out9/clip.mp4.farm")" = done ] || fail "the job with a lost assemble job did not finish"
"$ondula" animate --input "$tmp/in/still.png" --output "$tmp/whole9.mp4" --frames 0-3 \
    "${flags[@]}" --quiet >/dev/null
[ "$(frame_sums "$clip9")" = "$(frame_sums "$tmp/whole9.mp4")" ] ||
    fail "the clip after the lost assemble job is not this job's"
echo "farm ($SECONDS s): when Slurm loses a job and gives its id away, status trusts only this job's rows"
echo "farm ($SECONDS s): all tests passed"
