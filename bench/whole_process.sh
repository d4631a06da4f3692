#!/usr/bin/env bash
# Whole-process speed of sxpak against zlib, the gzip program and libdeflate's
# command-line tools, all in one run, best of RUNS; prints ready-to-paste
# markdown rows at the end.
#
#   bench/whole_process.sh [SXPAK [SXPAK_OTHER]]
#
# Peers: zlib (through the benchmark programs' --zlib-gzip and --zlib-gunzip
# modes), the gzip program, and libdeflate's tools.
#
# SXPAK (default build/sxpak) is the executable under test; SXPAK_OTHER, when
# given, is a second build (say dynamic against static) measured in the same
# run. Environment: RUNS (default 3), MIB (input size, default 64),
# INSTALLER_MB (size of the installer's tar, default 100), WORKDIR (scratch
# space, default a fresh directory under /tmp).
#
# Inputs: MIB MiB of a tar of /usr/include (text) and of the largest shared
# library under /usr/lib (binary); for the installer figures, a tar of headers
# and shared libraries of about INSTALLER_MB MB.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
SXPAK=${1:-${SXPAK:-$here/build/sxpak}}
SXPAK_OTHER=${2:-${SXPAK_OTHER:-}}
RUNS=${RUNS:-3}
MIB=${MIB:-64}
INSTALLER_MB=${INSTALLER_MB:-100}

die() { echo "whole_process.sh: $*" >&2; exit 1; }
[ -x "$SXPAK" ] || die "no executable sxpak at $SXPAK (build it, or pass its path)"
SXPAK=$(cd "$(dirname "$SXPAK")" && pwd)/$(basename "$SXPAK")
if [ -n "$SXPAK_OTHER" ]; then
    [ -x "$SXPAK_OTHER" ] || die "no executable at $SXPAK_OTHER"
    SXPAK_OTHER=$(cd "$(dirname "$SXPAK_OTHER")" && pwd)/$(basename "$SXPAK_OTHER")
fi
command -v gzip > /dev/null || die "gzip is needed"
# zlib as a whole process: the benchmark programs' small gzip and gunzip
# modes, linked with zlib (the gzip program has its own, slower code).
ZLIB_GZIP=${ZLIB_GZIP:-$here/build/bench/deflate_bench}
ZLIB_GUNZIP=${ZLIB_GUNZIP:-$here/build/bench/inflate_bench}
have_zlib=1
if [ ! -x "$ZLIB_GZIP" ] || [ ! -x "$ZLIB_GUNZIP" ]; then
    have_zlib=0
    echo "note: build/bench/{deflate,inflate}_bench not built; the zlib column is left out" >&2
fi
have_ld=1
if ! command -v libdeflate-gzip > /dev/null || ! command -v libdeflate-gunzip > /dev/null; then
    have_ld=0
    echo "note: libdeflate-gzip/libdeflate-gunzip not found (Debian: libdeflate-tools); their columns are left out" >&2
fi

if [ -n "${WORKDIR:-}" ]; then
    W=$WORKDIR
    mkdir -p "$W"
else
    W=$(mktemp -d /tmp/sxpak-whole-XXXXXX)
    trap 'rm -rf "$W"' EXIT
fi

# Tools in the order of the columns: label and command template. In a
# template, IN is the input file and TAG a file name stem for this tool.
tools=(sxpak)
[ -n "$SXPAK_OTHER" ] && tools+=(other)
[ "$have_zlib" = 1 ] && tools+=(zlib)
tools+=(gzip)
[ "$have_ld" = 1 ] && tools+=(libdeflate)

exe_of() { case $1 in sxpak) echo "$SXPAK" ;; other) echo "$SXPAK_OTHER" ;; esac; }
# A decode is one pass, as the peers make it: builds that check an archive
# before they unpack it are told not to (older ones do not know the option).
single_decode_of() { "$(exe_of "$1")" --help 2> /dev/null | grep -q -- '--no-check' && echo --no-check || true; }

# best[key] holds the shortest time in nanoseconds.
declare -A best
timed() {  # key, command
    local t0 t1 d
    t0=$(date +%s%N)
    if ! bash -c "$2" > "$W/log" 2>&1; then
        cat "$W/log" >&2
        die "failed: $2"
    fi
    t1=$(date +%s%N)
    d=$((t1 - t0))
    if [ -z "${best[$1]:-}" ] || [ "$d" -lt "${best[$1]}" ]; then best[$1]=$d; fi
}

mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.0f MB/s", b / (ns / 1e9) / 1e6 }'; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.2f s", ns / 1e9 }'; }
# Speed ratio a/b from two times: b's time over a's.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", b / a }'; }
fsize() { stat -c %s "$1"; }

rows=()
row_header() {
    local h="| what |" s="|---|" t
    for t in "${tools[@]}"; do
        case $t in
            sxpak) h+=" sxpak |" ;;
            other) h+=" sxpak ($(basename "$(dirname "$SXPAK_OTHER")")/$(basename "$SXPAK_OTHER")) |" ;;
            zlib) h+=" zlib |" ;;
            gzip) h+=" gzip |" ;;
            libdeflate) h+=" libdeflate |" ;;
        esac
        s+="---|"
    done
    if [ "$have_zlib" = 1 ]; then h+=" sxpak : zlib |"; s+="---|"; fi
    h+=" sxpak : gzip |"
    s+="---|"
    if [ "$have_ld" = 1 ]; then h+=" sxpak : libdeflate |"; s+="---|"; fi
    [ -n "$SXPAK_OTHER" ] && { h+=" sxpak : other sxpak |"; s+="---|"; }
    rows+=("$h" "$s")
}

# One markdown row from best[prefix.tool]; unit is "rate BYTES" or "time".
add_row() {  # what, prefix, unit, bytes
    local r="| $1 |" t
    for t in "${tools[@]}"; do
        if [ "$3" = rate ]; then r+=" $(mbps "$4" "${best[$2.$t]}") |"; else r+=" $(secs "${best[$2.$t]}") |"; fi
    done
    [ "$have_zlib" = 1 ] && r+=" $(ratio "${best[$2.sxpak]}" "${best[$2.zlib]}") |"
    r+=" $(ratio "${best[$2.sxpak]}" "${best[$2.gzip]}") |"
    [ "$have_ld" = 1 ] && r+=" $(ratio "${best[$2.sxpak]}" "${best[$2.libdeflate]}") |"
    [ -n "$SXPAK_OTHER" ] && r+=" $(ratio "${best[$2.sxpak]}" "${best[$2.other]}") |"
    rows+=("$r")
    echo "$r" >&2
}

echo "sxpak: $SXPAK${SXPAK_OTHER:+, other: $SXPAK_OTHER}; best of $RUNS; scratch $W" >&2

# The two inputs.
tar cf - -C /usr include 2> /dev/null | head -c $((MIB * 1048576)) > "$W/text" || true
library=$({ find /usr/lib -maxdepth 2 -type f -name '*.so*' -printf '%s %p\n' 2> /dev/null || true; } | sort -n | tail -1 | cut -d' ' -f2-)
[ -n "$library" ] || die "no shared library found under /usr/lib"
head -c $((MIB * 1048576)) "$library" > "$W/binary"

row_header
sizes=()
for input in text binary; do
    IN=$W/$input
    bytes=$(fsize "$IN")
    case $input in
        text) what="tar of /usr/include, $MIB MiB" ;;
        binary) what="$(basename "$library"), $MIB MiB" ;;
    esac
    echo "== $what" >&2
    # Build: an archive of the file, against compressing it to standard output.
    for ((run = 1; run <= RUNS; run++)); do
        for t in "${tools[@]}"; do
            case $t in
                sxpak | other) cmd="'$(exe_of $t)' '$IN' > '$W/$t.run'" ;;
                zlib) cmd="'$ZLIB_GZIP' --zlib-gzip '$IN' > '$W/zlib.gz'" ;;
                gzip) cmd="gzip -9 -c '$IN' > '$W/gzip.gz'" ;;
                libdeflate) cmd="libdeflate-gzip -9 -c '$IN' > '$W/libdeflate.gz'" ;;
            esac
            timed "build.$input.$t" "$cmd"
        done
    done
    add_row "build, $what" "build.$input" rate "$bytes"
    # Compressed sizes relative to gzip -9; an archive's payload is its size
    # less the preamble, the magic and the four header strings.
    payload=$(($(fsize "$W/sxpak.run") - $(fsize "$SXPAK")))
    line="sizes, $what: gzip -9 $(fsize "$W/gzip.gz"), sxpak payload ~$payload"
    [ "$have_ld" = 1 ] && line+=", libdeflate -9 $(fsize "$W/libdeflate.gz")"
    sizes+=("$line")
    echo "$line" >&2

    # Decode: each sxpak reads its own archive, the peers gzip's member.
    for t in sxpak ${SXPAK_OTHER:+other}; do
        "$(exe_of $t)" -u -x "$W/$t.run" 2> /dev/null | cmp -s - "$IN" || die "$t -u -x does not give back the input"
    done
    for ((run = 1; run <= RUNS; run++)); do
        for t in "${tools[@]}"; do
            case $t in
                sxpak | other) cmd="'$(exe_of $t)' -u -x $(single_decode_of $t) '$W/$t.run' > /dev/null" ;;
                zlib) cmd="'$ZLIB_GUNZIP' --zlib-gunzip '$W/gzip.gz' > /dev/null" ;;
                gzip) cmd="gzip -dc '$W/gzip.gz' > /dev/null" ;;
                libdeflate) cmd="libdeflate-gunzip -c '$W/gzip.gz' > /dev/null" ;;
            esac
            timed "decode.$input.$t" "$cmd"
        done
    done
    add_row "decode, $what" "decode.$input" rate "$bytes"
    rm -f "$W"/*.run "$W"/*.gz
done
rm -f "$W/text" "$W/binary"

# The installer: a tar of headers and libraries, built from the files and
# unpacked with tar, against the same tar piped through gzip.
limit=$((INSTALLER_MB * 1000000))
libdir=usr/lib/$(uname -m)-linux-gnu
[ -d "/$libdir" ] || libdir=usr/lib
: > "$W/list"
total=0
while IFS= read -r -d '' entry; do
    size=${entry%% *}
    path=${entry#* }
    [ "$size" -gt 0 ] || continue
    # Headers for about 60 %, libraries for the rest; in the tar each file
    # takes a 512-byte header and its data padded to 512 bytes.
    if [[ $path == usr/include/* ]] && [ "$total" -ge $((limit * 6 / 10)) ]; then continue; fi
    size=$((512 + (size + 511) / 512 * 512))
    [ $((total + size)) -le "$limit" ] || continue
    printf '%s\0' "$path" >> "$W/list"
    total=$((total + size))
done < <(cd / && find usr/include "$libdir" -maxdepth 3 -type f -size -20M -printf '%s %p\0' 2> /dev/null)
file_count=$(tr -cd '\0' < "$W/list" | wc -c)
tar_list="tar cf - -C / --null -T '$W/list'"
bytes=$(bash -c "$tar_list" | wc -c)
what_mb=$(awk -v b="$bytes" 'BEGIN { printf "%.0f MB", b / 1e6 }')
echo "== installer of a $what_mb tar ($file_count files)" >&2

for ((run = 1; run <= RUNS; run++)); do
    for t in "${tools[@]}"; do
        case $t in
            sxpak | other) cmd="$tar_list > '$W/app.tar' && '$(exe_of $t)' -f 'tar xf -' '$W/app.tar' > '$W/$t.run' && chmod +x '$W/$t.run'" ;;
            zlib) cmd="$tar_list > '$W/app.zlib.tar' && '$ZLIB_GZIP' --zlib-gzip '$W/app.zlib.tar' > '$W/app.tar.zlib.gz' && rm -f '$W/app.zlib.tar'" ;;
            gzip) cmd="$tar_list | gzip -9 > '$W/app.tar.gz'" ;;
            libdeflate) cmd="$tar_list | libdeflate-gzip -9 > '$W/app.tar.ld.gz'" ;;
        esac
        timed "ibuild.$t" "$cmd"
    done
done
rm -f "$W/app.tar"
for ((run = 1; run <= RUNS; run++)); do
    for t in "${tools[@]}"; do
        rm -rf "$W/x"
        mkdir "$W/x"
        case $t in
            sxpak | other) cmd="cd '$W/x' && '$W/$t.run' < /dev/null" ;;
            zlib) cmd="cd '$W/x' && '$ZLIB_GUNZIP' --zlib-gunzip '$W/app.tar.zlib.gz' | tar xf -" ;;
            gzip) cmd="cd '$W/x' && gzip -dc '$W/app.tar.gz' | tar xf -" ;;
            libdeflate) cmd="cd '$W/x' && libdeflate-gunzip -c '$W/app.tar.ld.gz' | tar xf -" ;;
        esac
        timed "iunpack.$t" "$cmd"
        got=$(find "$W/x" -type f | wc -l)
        [ "$got" -eq "$file_count" ] || die "$t unpacked $got files of $file_count"
    done
done
rm -rf "$W/x"
add_row "installer of a $what_mb tar: build (from the files)" ibuild time
add_row "installer of a $what_mb tar: unpack (tar xf -)" iunpack time

echo >&2
printf '%s\n' "${rows[@]}"
echo
printf '%s\n' "${sizes[@]}"
echo "Builds are MB of input per second, decodes MB of output per second; ratios are speed ratios (above 1: sxpak faster)."
