#!/usr/bin/env bash
# How the parallel build scales, as whole processes: -j 1 against -j 2 (and
# -j 4, 8, ... up to the number of CPUs) on four inputs, best of RUNS with
# the thread counts alternating in every round:
#   - a large text tar (a tar of /usr/share, level 9),
#   - a large binary (the largest shared library under /usr/lib that the
#     other benches do not use, level 9),
#   - a large tar at level 12 (the start of the same tar),
#   - SMALL_FILES small files of a Python tree (up to 256 KiB each, level 9).
# For each row and N threads it prints the wall time T_N and the processor
# time C_N (user + system), the speed-up T_1/T_N, the extra CPU C_N/C_1 - 1,
# the serial fraction
#     s = (N * T_N / T_1 - C_N / C_1) / (N - 1)
# (Amdahl's law, counting the extra CPU as parallel work; for N = 2 it is
# 2 * T_2/T_1 - C_2/C_1), the speed-up 1 / (s + (1 - s) / n) that Amdahl's law
# then predicts on 4, 8, 16, 32 and 64 cores (s taken as 0 where noise makes
# it negative), the peak resident memory, and whether the archive is byte for
# byte the -j 1 archive. The memory budget beside the peak is 16 MiB + 8 MiB
# a thread at levels 1 to 9 and 40 MiB a thread at 10 to 12.
#
#   bench/scaling.sh [SXPAK]
#
# Environment: RUNS (default 3), ROWS (some of text binary level12 small,
# default all), TEXT_MIB (default 48), BINARY_MIB (default 48), LEVEL12_MIB
# (default 48), SMALL_FILES (default 1000), THREADS (default 1, 2 and the
# powers of two up to nproc), WORKDIR (scratch space, default a fresh
# directory under /tmp). Needs GNU time (Debian package time) for the
# peak memory. Figures from a loaded machine say little: note the load printed.
set -euo pipefail
export LC_ALL=C  # a decimal point in $EPOCHREALTIME

here=$(cd "$(dirname "$0")/.." && pwd)
SXPAK=${1:-${SXPAK:-$here/build/sxpak}}
RUNS=${RUNS:-3}
TEXT_MIB=${TEXT_MIB:-48}
BINARY_MIB=${BINARY_MIB:-48}
LEVEL12_MIB=${LEVEL12_MIB:-48}
SMALL_FILES=${SMALL_FILES:-1000}
die() { echo "scaling.sh: $*" >&2; exit 1; }
[ -x "$SXPAK" ] || die "no executable sxpak at $SXPAK (build it, or pass its path)"
SXPAK=$(cd "$(dirname "$SXPAK")" && pwd)/$(basename "$SXPAK")
[ -x /usr/bin/time ] || die "/usr/bin/time is needed for the peak memory (Debian package time)"
cpus=$(nproc)
if [ -z "${THREADS:-}" ]; then
    THREADS="1 2"
    for ((j = 4; j <= cpus; j *= 2)); do THREADS+=" $j"; done
fi
case " $THREADS " in *" 1 "*) ;; *) die "THREADS must include 1, the reference" ;; esac

if [ -n "${WORKDIR:-}" ]; then
    W=$WORKDIR
    mkdir -p "$W"
else
    W=$(mktemp -d /tmp/sxpak-scaling-XXXXXX)
    trap 'rm -rf "$W"' EXIT
fi

# Inputs, made from this machine's files in a fixed order.
tar cf - --sort=name -C / usr/share 2> /dev/null | head -c $((TEXT_MIB << 20)) > "$W/text.tar" || true
head -c $((LEVEL12_MIB << 20)) "$W/text.tar" > "$W/level12.tar"
binary=$(find /usr/lib -name '*.so*' -type f ! -name 'libLLVM*' -printf '%s %p\n' 2> /dev/null |
    sort -n | tail -n 1 | cut -d' ' -f2-)
[ -n "$binary" ] || die "no shared library under /usr/lib"
head -c $((BINARY_MIB << 20)) "$binary" > "$W/binary.so"
mkdir -p "$W/small"
find /usr/lib/python3* -type f -size -257k -size +0 2> /dev/null | sort > "$W/python.list" || true
total=$(wc -l < "$W/python.list")
[ "$total" -ge "$SMALL_FILES" ] || die "only $total files under /usr/lib/python3*, $SMALL_FILES asked for"
# Spread over the whole tree, not the first package alone.
awk -v n="$SMALL_FILES" -v total="$total" 'int((NR - 1) * n / total) != int(NR * n / total)' "$W/python.list" |
    while read -r f; do cp "$f" "$W/small/$(printf '%s' "${f#/}" | tr '/ ' '__')"; done

# shellcheck disable=SC2206  # ROWS is a list of words
rows=(${ROWS:-text binary level12 small})
declare -A what dir level args bytes
median=$(find "$W/small" -type f -printf '%s\n' | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }')
what[text]="text tar of /usr/share"
what[binary]="$(basename "$binary")"
what[level12]="text tar of /usr/share"
what[small]="$(find "$W/small" -type f | wc -l) small files of /usr/lib/python3* (median $median KB)"
dir[text]=$W dir[binary]=$W dir[level12]=$W dir[small]=$W/small
level[text]=9 level[binary]=9 level[level12]=12 level[small]=9
args[text]="text.tar" args[binary]="binary.so" args[level12]="level12.tar" args[small]="*"
bytes[text]=$(stat -c %s "$W/text.tar")
bytes[binary]=$(stat -c %s "$W/binary.so")
bytes[level12]=$(stat -c %s "$W/level12.tar")
bytes[small]=$(cat "$W"/small/* | wc -c)

declare -A wall cpu rss same
# One build: its wall time (ns) from this shell's clock, its processor time
# (ms) from bash's time, its peak resident set (KiB) from GNU time. The
# archive is compared with the first -j 1 archive of the row.
build() {  # row, threads
    local row=$1 j=$2 t0 t1 d c m TIMEFORMAT='%3U %3S'
    local -a command
    cd "${dir[$row]}"
    # shellcheck disable=SC2206  # the small files' * is meant to expand here
    command=(/usr/bin/time -f %M -o "$W/rss" "$SXPAK" -p "$SXPAK" -L "${level[$row]}" -j "$j" ${args[$row]})
    t0=$EPOCHREALTIME
    { time "${command[@]}" > "$W/archive" 2> "$W/log" || { cat "$W/log" >&2; die "failed: ${command[*]}"; }; } 2> "$W/times"
    t1=$EPOCHREALTIME
    cd "$W"
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) * 1e9 }')
    c=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$W/times")
    m=$(tail -n 1 "$W/rss")
    local key=$row.$j
    if [ -z "${wall[$key]:-}" ] || [ "$d" -lt "${wall[$key]}" ]; then wall[$key]=$d; fi
    if [ -z "${cpu[$key]:-}" ] || [ "$c" -lt "${cpu[$key]}" ]; then cpu[$key]=$c; fi
    if [ -z "${rss[$key]:-}" ] || [ "$m" -gt "${rss[$key]}" ]; then rss[$key]=$m; fi
    if [ ! -e "$W/archive.$row" ]; then
        mv "$W/archive" "$W/archive.$row"
        same[$key]=yes
    elif cmp -s "$W/archive" "$W/archive.$row"; then
        same[$key]=${same[$key]:-yes}
    else
        same[$key]=NO
    fi
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < RUNS; r++)); do
    for row in "${rows[@]}"; do
        for j in $THREADS; do build "$row" "$j"; done
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# The columns of one row at N threads, from the bests.
stats() {  # row, threads
    local one=$1.1 key=$1.$2
    awk -v n="$2" -v t1="${wall[$one]}" -v tn="${wall[$key]}" -v c1="${cpu[$one]}" -v cn="${cpu[$key]}" \
        -v bytes="${bytes[$1]}" 'BEGIN {
        printf "%.2f s | %.2f s | %.1f MB/s", tn / 1e9, cn / 1e3, bytes / (tn / 1e9) / 1e6
        if (n == 1) { printf " | 1.00x | - | - | - | - | - | - | -"; exit }
        s = (n * tn / t1 - cn / c1) / (n - 1)
        printf " | %.2fx | %+.0f%% | %.1f%%", t1 / tn, (cn / c1 - 1) * 100, s * 100
        if (s < 0) s = 0
        if (s > 1) s = 1
        split("4 8 16 32 64", cores, " ")
        for (i = 1; i <= 5; i++) printf " | %.1fx", 1 / (s + (1 - s) / cores[i])
    }'
}

echo "machine: $cpus CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "load average (1, 5, 15 min): $load_before before, $load_after after; best of $RUNS"
echo
echo "| input | level | -j | wall | CPU | speed | speed-up | extra CPU | serial s | Amdahl 4 | 8 | 16 | 32 | 64 | peak RSS | budget | as -j 1 |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
    for j in $THREADS; do
        if [ "${level[$row]}" -le 9 ]; then budget=$((16 + 8 * j)); else budget=$((40 * j)); fi
        printf '| %s, %.1f MiB | %s | %s | %s | %.1f MiB | %s MiB | %s |\n' "${what[$row]}" \
            "$(awk -v b="${bytes[$row]}" 'BEGIN { print b / 1048576 }')" "${level[$row]}" "$j" "$(stats "$row" "$j")" \
            "$(awk -v k="${rss[$row.$j]}" 'BEGIN { print k / 1024 }')" "$budget" "${same[$row.$j]}"
    done
done
for key in "${!same[@]}"; do
    [ "${same[$key]}" = yes ] || die "the archive of ${key%.*} with -j ${key##*.} differs from the -j 1 archive"
done
