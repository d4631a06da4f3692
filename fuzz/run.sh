#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs every target
# built there (fuzz/*_fuzz.cpp) for a bounded time (seconds, default 60) on a
# scratch copy of its seed corpus fuzz/corpus/<name>, if there is one.
# Each target's log goes to build-fuzz/logs/<target>.log; one summary line per
# target is printed. Exits non-zero when a target finds a crash, a leak, a
# hang or undefined behaviour; the input that caused it is left in
# build-fuzz/artifacts/<name>/.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSXPAK_FUZZ=ON > /dev/null
cmake --build "$build" -j2 > /dev/null

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
mkdir -p "$build/logs"
status=0
ran=0
for executable in "$build"/fuzz/*_fuzz; do
    [ -x "$executable" ] || continue
    target=$(basename "$executable")
    name=${target%_fuzz}
    corpus=$build/corpus/$name
    artifacts=$build/artifacts/$name
    log=$build/logs/$target.log
    rm -rf "$corpus" "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    if [ -d "$root/fuzz/corpus/$name" ]; then
        cp -r "$root/fuzz/corpus/$name"/. "$corpus"/
    fi
    # Standard error of the target is closed: fatal decoding errors print a
    # message per input. libFuzzer and the sanitizers still report.
    # One input takes milliseconds; the per-input limit only has to tell a
    # hang from a unit slowed down by sanitizers on a loaded machine. A slow
    # unit below it is no finding: libFuzzer would otherwise save one that
    # took seconds as an artifact (a large input of short repeats, searched
    # along full chains at level 9, is slow under the sanitizers).
    started=$SECONDS
    result=0
    limit=${SXPAK_FUZZ_TIMEOUT:-120}
    "$executable" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$limit" -report_slow_units="$limit" \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
        > "$log" 2>&1 || result=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    findings=$(find "$artifacts" -type f | wc -l)
    if [ "$result" -ne 0 ] && [ "$findings" -eq 0 ]; then findings=1; fi
    printf '%s: %s runs in %d s, %d finding(s); log %s\n' \
        "$target" "${runs:-?}" "$((SECONDS - started))" "$findings" "${log#"$root"/}"
    if [ "$result" -ne 0 ] || [ "$findings" -ne 0 ]; then
        echo "$target: finding in $artifacts (exit status $result); the end of its log:" >&2
        tail -n 30 "$log" >&2
        status=1
    fi
    ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
    echo "no fuzz targets were built in $build/fuzz" >&2
    exit 1
fi
exit $status
