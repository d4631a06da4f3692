#!/usr/bin/env bash
# Compares the static release executable (build/sxpak, musl) with the same
# program linked dynamically against glibc (build/bench/sxpak_dynamic), in
# one run on the same input: building a compressed archive, and unpacking it
# with `sxpak -u -x`. Reports the best of N runs of each and the ratio.
#
#   bench/static_vs_dynamic.sh [BUILD_DIR [INPUT [RUNS]]]
#
# INPUT defaults to a tar of /usr/include; RUNS to 3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
input=${2:-}
runs=${3:-3}

cmake --build "$build" --target sxpak sxpak_dynamic -j2 > /dev/null
static=$build/sxpak
dynamic=$build/bench/sxpak_dynamic

work=$(mktemp -d /tmp/sxpak-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ -z "$input" ]; then
    input=$work/include.tar
    tar cf "$input" -C /usr include 2> /dev/null
fi
bytes=$(stat -c %s "$input")

# best_time COMMAND...: the least CPU time (user + system, in seconds) of
# $runs runs. CPU time, not wall time: the machine may be shared.
best_time() {
    local best="" took i TIMEFORMAT='%3U %3S'
    for ((i = 0; i < runs; i++)); do
        took=$({ time "$@" 2> /dev/null; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }')
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    printf '%s' "$best"
}
build_archive() { "$1" -f 'cat > /dev/null' "$input" > "$2"; }
# One decode, as before the check ahead of unpacking existed.
unpack() { "$1" -u -x --no-check "$2" > /dev/null 2>&1; }

build_archive "$static" "$work/static.run"
build_archive "$dynamic" "$work/dynamic.run"
echo "input: $input, $bytes bytes; best of $runs runs"
printf '%-10s %12s %12s %10s\n' "" static dynamic "static/dynamic"
for job in build unpack; do
    if [ "$job" = build ]; then
        s=$(best_time build_archive "$static" "$work/s.run")
        d=$(best_time build_archive "$dynamic" "$work/d.run")
    else
        s=$(best_time unpack "$static" "$work/static.run")
        d=$(best_time unpack "$dynamic" "$work/dynamic.run")
    fi
    awk -v job="$job" -v n="$bytes" -v s="$s" -v d="$d" \
        'BEGIN { printf "%-10s %7.1f MB/s %7.1f MB/s %10.3f\n", job, n / s / 1e6, n / d / 1e6, d / s }' 
done
