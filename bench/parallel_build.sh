#!/usr/bin/env bash
# Whole-process speed of builds on several threads, in one run, best of RUNS:
# many small files and one large file with -j 2 against -j 1, beside
# libdeflate-gzip -9 and pigz -9 -p 2; the archive of every -j N is checked
# to be the -j 1 archive (sha256). Prints markdown rows, the machine's load,
# a table of speed against threads and the peak memory of a large build.
# One thread against libdeflate-gzip -9 on the small files and on EMPTY_FILES
# empty files (the cost of an operand) is given in processor time (user and
# system), which a loaded machine disturbs less than elapsed time.
#
#   bench/parallel_build.sh [SXPAK]
#
# Environment: RUNS (default 3), SMALL_FILES (default 1000), EMPTY_FILES
# (default 10000), LARGE_MIB (default 128), THREADS (thread counts of the
# table, default "1 2 4"),
# WORKDIR (scratch space, default a fresh directory under /tmp).
set -euo pipefail
export LC_ALL=C  # a decimal point in $EPOCHREALTIME

here=$(cd "$(dirname "$0")/.." && pwd)
SXPAK=${1:-${SXPAK:-$here/build/sxpak}}
RUNS=${RUNS:-3}
SMALL_FILES=${SMALL_FILES:-1000}
EMPTY_FILES=${EMPTY_FILES:-10000}
LARGE_MIB=${LARGE_MIB:-128}
THREADS=${THREADS:-1 2 4}
die() { echo "parallel_build.sh: $*" >&2; exit 1; }
[ -x "$SXPAK" ] || die "no executable sxpak at $SXPAK"
SXPAK=$(cd "$(dirname "$SXPAK")" && pwd)/$(basename "$SXPAK")

if [ -n "${WORKDIR:-}" ]; then
    W=$WORKDIR
    mkdir -p "$W"
else
    W=$(mktemp -d /tmp/sxpak-parallel-XXXXXX)
    trap 'rm -rf "$W"' EXIT
fi

# Inputs: real files of up to 32 KiB from /usr/include; one large file, a
# tar of /usr/include and the largest shared library, cut to LARGE_MIB MiB.
mkdir -p "$W/small"
find /usr/include -type f -size -33k -size +0 2>/dev/null | sort > "$W/list" || true
head -n "$SMALL_FILES" "$W/list" | while read -r f; do cp "$f" "$W/small/$(printf '%s' "$f" | tr / _)"; done
library=$(find /usr/lib -name 'libLLVM*.so*' -type f 2>/dev/null | head -n 1)
[ -n "$library" ] || library=$(find /usr/lib -name '*.so*' -type f -printf '%s %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-)
{ tar cf - -C / usr/include 2>/dev/null; cat "$library"; } | head -c $((LARGE_MIB << 20)) > "$W/large.bin" || true
mkdir -p "$W/empty"
(cd "$W/empty" && seq -f 'e%.0f' 1 "$EMPTY_FILES" | xargs touch)
small_bytes=$(cat "$W"/small/* | wc -c)
large_bytes=$(stat -c %s "$W/large.bin")

declare -A best cpu
# The command runs from this shell (eval) between two readings of the clock
# that cost no process: the time is the program's own, without the start of
# a second shell and of date(1), which would add a visible share to the
# rows of small files.
timed() {  # key, command: the best elapsed time (ns) and processor time (ms)
    local t0 t1 d c TIMEFORMAT='%3U %3S'
    t0=$EPOCHREALTIME
    { time eval "$2" > /dev/null 2> "$W/log" || { cat "$W/log" >&2; die "failed: $2"; }; } 2> "$W/times"
    t1=$EPOCHREALTIME
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) * 1e9 }')
    c=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$W/times")
    if [ -z "${best[$1]:-}" ] || [ "$d" -lt "${best[$1]}" ]; then best[$1]=$d; fi
    if [ -z "${cpu[$1]:-}" ] || [ "$c" -lt "${cpu[$1]}" ]; then cpu[$1]=$c; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", b / a }'; }
mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.0f MB/s", b / (ns / 1e9) / 1e6 }'; }
sum_of() { "$SXPAK" -p "$SXPAK" "$@" 2>/dev/null | sha256sum | cut -d' ' -f1; }

cd "$W/small"
for ((r = 0; r < RUNS; r++)); do
    for j in $THREADS; do timed "small.$j" "'$SXPAK' -p '$SXPAK' -j $j * > /dev/null"; done
    timed small.ld "libdeflate-gzip -9 -c * > /dev/null"
done
cd "$W/empty"
for ((r = 0; r < RUNS; r++)); do
    timed empty.1 "'$SXPAK' -p '$SXPAK' -j 1 * > /dev/null"
    timed empty.ld "libdeflate-gzip -9 -c * > /dev/null"
    timed none.1 "'$SXPAK' -p '$SXPAK' -j 1 e1 > /dev/null"
    timed none.ld "libdeflate-gzip -9 -c e1 > /dev/null"
done
cd "$W"
for ((r = 0; r < RUNS; r++)); do
    for j in $THREADS; do timed "large.$j" "'$SXPAK' -p '$SXPAK' -j $j large.bin > /dev/null"; done
    if command -v pigz > /dev/null; then timed large.pigz "pigz -9 -p 2 -c large.bin > /dev/null"; fi
done

same_small=yes same_large=yes
one_small=$(cd small && sum_of -j 1 *)
one_large=$(sum_of -j 1 large.bin)
for j in $THREADS; do
    [ "$(cd small && sum_of -j "$j" *)" = "$one_small" ] || same_small=NO
    [ "$(sum_of -j "$j" large.bin)" = "$one_large" ] || same_large=NO
done
peak=$( { /usr/bin/time -f '%M' "$SXPAK" -p "$SXPAK" -j 2 large.bin > /dev/null; } 2>&1 | tail -n 1)

echo "load: $(uptime)"
echo
echo "| what | -j 2 : -j 1 | -j 2 : peer | archive as -j 1 (sha256) |"
echo "|---|---|---|---|"
echo "| $(ls small | wc -l) small files, $((small_bytes / 1024)) KiB | $(ratio "${best[small.2]}" "${best[small.1]}") |" \
    "$(ratio "${best[small.2]}" "${best[small.ld]}") (libdeflate-gzip -9) | $same_small |"
pigz_ratio=-
[ -n "${best[large.pigz]:-}" ] && pigz_ratio="$(ratio "${best[large.2]}" "${best[large.pigz]}") (pigz -9 -p 2)"
echo "| one file of $LARGE_MIB MiB | $(ratio "${best[large.2]}" "${best[large.1]}") | $pigz_ratio | $same_large |"
echo
# The cost of an operand: the build of all the empty files less that of one.
per_operand() { awk -v all="$1" -v one="$2" -v n="$EMPTY_FILES" 'BEGIN { printf "%.2f", (all - one) * 1000 / (n - 1) }'; }
empty_sx=$(per_operand "${cpu[empty.1]}" "${cpu[none.1]}")
empty_ld=$(per_operand "${cpu[empty.ld]}" "${cpu[none.ld]}")
echo "| one thread, processor time | sxpak -j 1 | libdeflate-gzip -9 | sxpak : libdeflate |"
echo "|---|---|---|---|"
echo "| $(ls small | wc -l) small files | ${cpu[small.1]} ms | ${cpu[small.ld]} ms | $(ratio "${cpu[small.ld]}" "${cpu[small.1]}") |"
echo "| each of $EMPTY_FILES empty files | $empty_sx us | $empty_ld us | $(ratio "$empty_ld" "$empty_sx") |"
echo
echo "| threads | small files | one large file |"
echo "|---|---|---|"
for j in $THREADS; do
    echo "| $j | $(mbps "$small_bytes" "${best[small.$j]}") | $(mbps "$large_bytes" "${best[large.$j]}") |"
done
echo
echo "peak memory, -j 2 on the $LARGE_MIB MiB file: ${peak} KiB"
