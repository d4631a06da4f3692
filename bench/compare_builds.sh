#!/usr/bin/env bash
# Two builds of sxpak, before and after a change, timed in one run: an
# archive's decoding (sxpak -u -x to /dev/null), a level-9 build and a
# level-12 build of the same inputs, each on one thread. The runs alternate
# between the two executables, so that a change in the machine's load falls
# on both; each figure is the best of RUNS. Prints the speed of after
# against before (before's time over after's: above 1 is faster).
#
#   bench/compare_builds.sh BEFORE AFTER
#
# Environment: RUNS (default 5), MIB (size of each input, default 8),
# WORKDIR (scratch space, default a fresh directory under /tmp).
# Inputs: a tar of /usr/include (text) and the largest shared library under
# /usr/lib (binary), MIB MiB of each.
set -euo pipefail

die() { echo "compare_builds.sh: $*" >&2; exit 1; }
[ $# -eq 2 ] || die "usage: compare_builds.sh BEFORE AFTER"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
BEFORE=$(absolute "$1")
AFTER=$(absolute "$2")
[ -x "$BEFORE" ] || die "no executable at $1"
[ -x "$AFTER" ] || die "no executable at $2"
RUNS=${RUNS:-5}
MIB=${MIB:-8}

if [ -n "${WORKDIR:-}" ]; then
    W=$WORKDIR
    mkdir -p "$W"
else
    W=$(mktemp -d /tmp/sxpak-compare-XXXXXX)
    trap 'rm -rf "$W"' EXIT
fi

tar cf - -C /usr include 2> /dev/null | head -c $((MIB * 1048576)) > "$W/text" || true
library=$({ find /usr/lib -maxdepth 2 -type f -name '*.so*' -printf '%s %p\n' 2> /dev/null || true; } | sort -n | tail -1 | cut -d' ' -f2-)
[ -n "$library" ] || die "no shared library found under /usr/lib"
head -c $((MIB * 1048576)) "$library" > "$W/binary"
inputs=("$W/text" "$W/binary")

# The archive to decode: built once, by before, at the default level, from
# eight copies of each input so that a decoding lasts long enough to time.
# Both executables decode the same bytes.
copies=()
for _ in 1 2 3 4 5 6 7 8; do copies+=("${inputs[@]}"); done
"$BEFORE" -j 1 "${copies[@]}" > "$W/decode.run" 2> /dev/null

# best[key]: the least CPU time (user + system, seconds); wall[key]: the
# least elapsed time.
declare -A best wall
timed() {  # key, command...
    local key=$1 cpu elapsed took TIMEFORMAT='%3U %3S %3R'
    shift
    if ! took=$({ time "$@" > /dev/null 2> "$W/log"; } 2>&1); then
        cat "$W/log" >&2
        die "failed: $*"
    fi
    read -r cpu elapsed < <(echo "$took" | awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }')
    if [ -z "${best[$key]:-}" ] || awk -v a="$cpu" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then
        best[$key]=$cpu
    fi
    if [ -z "${wall[$key]:-}" ] || awk -v a="$elapsed" -v b="${wall[$key]}" 'BEGIN { exit !(a < b) }'; then
        wall[$key]=$elapsed
    fi
}

# A build that checks an archive before it unpacks it decodes it twice;
# --no-check, where an executable has it, times the one decode both share.
decode_options() {
    if "$1" --help 2>&1 | grep -q -- '--no-check'; then echo --no-check; fi
}
decode_before=$(decode_options "$BEFORE")
decode_after=$(decode_options "$AFTER")

echo "before: $BEFORE" >&2
echo "after:  $AFTER" >&2
echo "best of $RUNS; inputs: $MIB MiB of text and $MIB MiB of $(basename "$library"); load $(cut -d' ' -f1-3 /proc/loadavg 2> /dev/null || echo unknown)" >&2
for run in $(seq 1 "$RUNS"); do
    for which in before after; do
        if [ $which = before ]; then exe=$BEFORE decode=$decode_before; else exe=$AFTER decode=$decode_after; fi
        # shellcheck disable=SC2086  # no option or one
        timed "decode.$which" "$exe" -u $decode -x "$W/decode.run"
        timed "level9.$which" "$exe" -j 1 -L 9 "${inputs[@]}"
        timed "level12.$which" "$exe" -j 1 -L 12 "${inputs[@]}"
    done
    echo "run $run of $RUNS done" >&2
done

# Both builds must write the same archive, or the times compare different work.
for level in 9 12; do
    "$BEFORE" -j 1 -L $level -p "$BEFORE" "${inputs[@]}" 2> /dev/null | sha256sum > "$W/before.sum"
    "$AFTER" -j 1 -L $level -p "$BEFORE" "${inputs[@]}" 2> /dev/null | sha256sum > "$W/after.sum"
    cmp -s "$W/before.sum" "$W/after.sum" || echo "note: the two builds write different level-$level archives" >&2
done

ratio() { awk -v before="$1" -v after="$2" 'BEGIN { printf "%.3fx", before / after }'; }
echo "| what | before CPU s | after CPU s | after:before (CPU) | after:before (elapsed) |"
echo "|---|---|---|---|---|"
for key in decode level9 level12; do
    case $key in
        decode) what="decoding (-u -x)" ;;
        level9) what="build, -L 9 -j 1" ;;
        level12) what="build, -L 12 -j 1" ;;
    esac
    echo "| $what | ${best[$key.before]} | ${best[$key.after]} |" \
        "$(ratio "${best[$key.before]}" "${best[$key.after]}") | $(ratio "${wall[$key.before]}" "${wall[$key.after]}") |"
done
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg 2> /dev/null || echo unknown)" >&2
