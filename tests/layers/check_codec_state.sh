#!/bin/sh
# The codecs, the work queue and the gzip layer keep their working state in
# the handles they are handed (Deflater, Inflater, StreamState), so that several threads can
# run them at once: none of their objects in the core library may define a
# writable variable. Constant tables (read-only sections) are fine.
#
#   check_codec_state.sh LIBRARY SOURCE_DIR
set -eu
library=$1
src=$2

members=$(cd "$src" && ls inflate/*.cpp deflate/*.cpp deflate/*/*.cpp gzstream/*.cpp $(ls parallel/*.cpp 2> /dev/null) | sed 's|.*/||; s|$|.o|')
found=$(nm -f sysv --defined-only "$library" 2> /dev/null | awk -F'|' -v members="$members" '
    BEGIN { n = split(members, m, "\n"); for (i = 1; i <= n; i++) wanted[m[i]] = 1 }
    /^Symbols from/ { member = $0; sub(/.*\[/, "", member); sub(/\].*/, "", member); next }
    NF >= 7 && wanted[member] {
        name = $1; section = $7
        gsub(/ /, "", name); gsub(/ /, "", section)
        if (name ~ /^(__asan|___asan|__ubsan|__tsan|__sancov|\.L)/) next
        if (section ~ /^\.data\.rel\.ro/) next
        if (section ~ /^\.(data|bss|tdata|tbss)/) print member ": " name " (" section ")"
    }')
if [ -n "$found" ]; then
    echo "writable state at file scope in the codecs or the gzip layer:"
    echo "$found" | c++filt
    exit 1
fi
echo "no writable state in: $(echo $members)"
