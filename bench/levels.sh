#!/usr/bin/env bash
# Sizes and whole-process speed of the levels 9 to 12 against the best
# DEFLATE compressors around, all in one run:
#   - `libdeflate-gzip -12` on the first 16 MiB and 128 MiB of each input;
#   - zopfli (`zopfli --gzip`, its default 15 iterations) on an 8 MiB slice;
# and prints ready-to-paste markdown rows. Sizes are the gzip data only (for
# sxpak: the archive's payload, without preamble and header strings); speeds
# are the process's CPU time (user + system, best of RUNS), given as the
# peer's time over ours (above 1: we are faster). sxpak runs with -j 1; a
# last table gives -L 12's wall-clock time on every CPU against one thread.
#
#   bench/levels.sh [SXPAK]
#
# Environment: RUNS (default 1), SIZES (MiB, default "16 128"), ZOPFLI_MIB
# (default 8; 0 leaves zopfli out), LEVELS (default "9 10 11 12"), WORKDIR.
# Inputs: a tar of /usr/include made now (text) and the largest shared
# library under /usr/lib (binary); an input shorter than a size is taken whole.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
SXPAK=${1:-${SXPAK:-$here/build/sxpak}}
RUNS=${RUNS:-1}
SIZES=${SIZES:-16 128}
ZOPFLI_MIB=${ZOPFLI_MIB:-8}
LEVELS=${LEVELS:-9 10 11 12}

die() { echo "levels.sh: $*" >&2; exit 1; }
[ -x "$SXPAK" ] || die "no executable sxpak at $SXPAK (build it, or pass its path)"
command -v libdeflate-gzip > /dev/null || die "libdeflate-gzip is needed (Debian: libdeflate-tools)"
if [ "$ZOPFLI_MIB" != 0 ]; then command -v zopfli > /dev/null || die "zopfli is needed (Debian: zopfli)"; fi

work=${WORKDIR:-$(mktemp -d /tmp/sxpak-levels-XXXXXX)}
mkdir -p "$work"
cd "$work"

tar cf include.full -C / usr/include 2> /dev/null || true
library=$(find /usr/lib -name '*.so*' -type f -printf '%s %p\n' 2> /dev/null | sort -n | tail -n 1 | cut -d' ' -f2-)
[ -n "$library" ] || die "no shared library under /usr/lib"
cp "$library" library.full

# The payload of an archive: what follows the magic and four header strings.
payload_size() {
    local offset
    offset=$(grep -obUa 'sxpak+magik' "$1" | head -n 1 | cut -d: -f1)
    tail -c +$((offset + 12)) "$1" | { for _ in 1 2 3 4; do IFS= read -r -d '' _; done; wc -c; }
}

# Best seconds of RUNS runs of a command writing to out: by the time(1)
# format given ('%e' wall clock, '%U %S' CPU), fields summed.
best_time() {
    local format=$1 best="" t
    shift
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -o time.txt -f "$format" "$@" > out 2> /dev/null
        t=$(awk '{s = 0; for (i = 1; i <= NF; i++) s += $i; print s}' time.txt)
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
    done
    echo "$best"
}
cpu_time() { best_time '%U %S' "$@"; }
wall_time() { best_time '%e' "$@"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f%%", 100 * a / b}'; }

echo "load before: $(uptime)"
rows=()
for input in include library; do
    for mib in $SIZES; do
        head -c $((mib << 20)) "$input.full" > data
        name="$input, $(($(stat -c %s data) >> 20)) MiB"
        ref_time=$(cpu_time libdeflate-gzip -12 -c data)
        ref_size=$(stat -c %s out)
        rows+=("| $name | libdeflate-gzip -12 | $ref_size | 100.00% | ${ref_time} s | 1.00x |")
        for level in $LEVELS; do
            t=$(cpu_time "$SXPAK" -L "$level" -j 1 data)
            size=$(payload_size out)
            rows+=("| $name | sxpak -L $level | $size | $(percent "$size" "$ref_size") | ${t} s | $(ratio "$ref_time" "$t")x |")
        done
    done
    if [ "$ZOPFLI_MIB" != 0 ]; then
        head -c $((ZOPFLI_MIB << 20)) "$input.full" > data
        name="$input, $(($(stat -c %s data) >> 20)) MiB slice"
        z_time=$(cpu_time zopfli --gzip -c data)
        z_size=$(stat -c %s out)
        rows+=("| $name | zopfli --gzip | $z_size | 100.00% | ${z_time} s | 1.00x |")
        t=$(cpu_time libdeflate-gzip -12 -c data)
        size=$(stat -c %s out)
        rows+=("| $name | libdeflate-gzip -12 | $size | $(percent "$size" "$z_size") | ${t} s | $(ratio "$z_time" "$t")x |")
        t=$(cpu_time "$SXPAK" -L 12 -j 1 data)
        size=$(payload_size out)
        rows+=("| $name | sxpak -L 12 | $size | $(percent "$size" "$z_size") | ${t} s | $(ratio "$z_time" "$t")x |")
    fi
done
# -L 12 on every CPU against one thread, on the largest size: wall-clock
# time, and the same archive.
threads=$(nproc)
wall_rows=()
largest=$(printf '%s\n' $SIZES | sort -n | tail -n 1)
for input in include library; do
    head -c $((largest << 20)) "$input.full" > data
    name="$input, $(($(stat -c %s data) >> 20)) MiB"
    one=$(wall_time "$SXPAK" -L 12 -j 1 data)
    cp out one.run
    many=$(wall_time "$SXPAK" -L 12 -j "$threads" data)
    same=$(cmp -s one.run out && echo yes || echo NO)
    wall_rows+=("| $name | ${one} s | ${many} s | $(ratio "$one" "$many")x | $same |")
done
echo "load after: $(uptime)"
echo
echo "| input | compressor | bytes | size against the first row of its input | CPU time | speed against the first row |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| input | sxpak -L 12 -j 1, wall | sxpak -L 12 -j $threads, wall | speed-up | same archive |"
echo "|---|---|---|---|---|"
printf '%s\n' "${wall_rows[@]}"
[ -n "${WORKDIR:-}" ] || rm -rf "$work"
