#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build/fuzz) and runs all three
# at once, each for the given number of seconds (60 by default), over a
# scratch copy of its seed corpus in fuzz/corpus/. Exits non-zero on any
# finding: a crash, an ASan or UBSan report, a leak, a timeout or running out
# of memory. The findings are kept in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh [SECONDS]
# Needs Debian's clang and libclang-rt-14-dev (scripts/setup.sh installs
# neither by default).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
    ''|*[!0-9]*|0) echo "fuzz.sh: the time per target must be a whole number of seconds above 0, not '$seconds'" >&2; exit 2 ;;
esac
for tool in clang clang++ cmake ninja; do
    command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is not installed (Debian packages clang libclang-rt-14-dev cmake ninja-build)" >&2; exit 2; }
done

build=build/fuzz
targets=(fuzz_registration fuzz_png fuzz_render)

echo "== build the fuzz targets in $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DONDULA_FUZZ=ON -DONDULA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ondula-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
findings=$build/findings
rm -rf "$findings"

# The seeds, copied: libFuzzer adds what it finds to the first corpus folder.
# The built plug-ins join the registration seeds where a build made them.
for target in "${targets[@]}"; do
    mkdir -p "$scratch/$target/corpus" "$findings/$target"
    cp fuzz/corpus/"${target#fuzz_}"/* "$scratch/$target/corpus/"
done
for plugin in build/linux/bin/Ondula.so build/windows/bin/Ondula.dll; do
    [ -f "$plugin" ] && cp "$plugin" "$scratch/fuzz_registration/corpus/built-$(basename "$plugin")"
done

# Frame inputs are short: the render target reads about a hundred bytes.
declare -A extra=([fuzz_registration]="" [fuzz_png]="" [fuzz_render]="-max_len=256")

# The limits, set here rather than left to libFuzzer's defaults: no input of
# a few kilobytes may make a reader hold 2 GB in all, nor ask for 1 GB at
# once (the largest image a 4 KB PNG can truly hold is about 135 MB; a
# reader that sizes a buffer from what a header claims asks for more, and
# that is a finding). Each finding becomes a seed in fuzz/corpus/ and a test.
limits="-rss_limit_mb=2048 -malloc_limit_mb=1024"

echo "== fuzz ${targets[*]} for $seconds s each, at the same time"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=()
for target in "${targets[@]}"; do
    # shellcheck disable=SC2086  # the extra flags split on purpose
    timeout --kill-after=30 $((seconds + 120)) \
        "$build/bin/$target" -max_total_time="$seconds" -timeout=10 $limits \
        -print_final_stats=1 -artifact_prefix="$findings/$target/" ${extra[$target]} \
        "$scratch/$target/corpus" >"$scratch/$target/log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log=$scratch/$target/log
    rc=0
    wait "${pids[$i]}" || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    found=$(find "$findings/$target" -type f | head -n 1)
    if [ "$rc" -ne 0 ] || [ -n "$found" ] ||
        grep -qE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|ERROR: libFuzzer' "$log"; then
        failed=1
        cp "$log" "$findings/$target/log"
        echo "$target: FINDING (exit code $rc) after ${runs:-?} runs; log and input in $findings/$target/" >&2
        grep -E 'ERROR:|runtime error:|SUMMARY:|==[0-9]+==|fuzz_[a-z]+:|Test unit written' "$log" | head -n 20 >&2 || true
    else
        echo "$target: ${runs:-?} runs in ${secs:-$seconds} s, no finding"
    fi
done
[ "$failed" -eq 0 ] || { echo "fuzz.sh: findings above" >&2; exit 1; }
rm -rf "$findings"
