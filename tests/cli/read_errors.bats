#!/usr/bin/env bats
# Read errors on the archive's payload, injected with strace at every read
# call in turn: each one ends the run with the system's message and status 1,
# also at a member boundary, and nothing runs afterwards.

load helpers

# Skips unless strace can trace and inject here (it needs ptrace).
need_strace() {
    need strace strace
    strace -f -o /dev/null -e inject=read:error=EIO:when=1000 true 2> /dev/null ||
        skip "strace cannot trace here (ptrace not permitted)"
    # The leak checker of a sanitizer build stops under ptrace.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    # The C library's text for EIO: glibc and musl word it differently.
    if readelf -l "$SXPAK" | grep -q INTERP; then eio_text="Input/output error"; else eio_text="I/O error"; fi
}

# Two members whose boundary falls inside the second 32 KiB read.
make_archive() {
    printf 'first file\n' > one.txt
    head -c 60000 /dev/urandom | od -An -x > two.txt
    "$SXPAK" "$@" one.txt two.txt > inst.run 2> /dev/null
    chmod +x inst.run
}

# The read calls on FILE made by COMMAND...: sets total and first_payload
# (the first read of the stream layer, which asks for a whole 32 KiB).
count_reads() {
    local file=$1
    shift
    strace -f -o trace.txt -P "$file" -e trace=read "$@" > /dev/null 2>&1
    total=$(grep -c 'read(' trace.txt)
    first_payload=$(grep 'read(' trace.txt | grep -n ', 32768) ' | head -1 | cut -d: -f1)
    [ -n "$first_payload" ] && [ "$total" -gt "$first_payload" ]
}

@test "a read error anywhere in the payload ends -u -x with the system's message" {
    need_strace
    make_archive
    count_reads inst.run "$SXPAK" -u -x inst.run
    for n in $(seq "$first_payload" "$total"); do
        run --separate-stderr strace -f -o /dev/null -P inst.run -e inject=read:error=EIO:when="$n" \
            "$SXPAK" -u -x inst.run
        [ "$status" -eq 1 ] || { echo "read $n: status $status"; false; }
        [[ "$stderr" == *"inst.run: $eio_text"* ]] || { echo "read $n: $stderr"; false; }
    done
    # Without an error the same run delivers both files.
    "$SXPAK" -u -x inst.run 2> /dev/null | cmp - <(cat one.txt two.txt)
}

@test "a read error in the payload of a running archive leaves its run command unrun" {
    need_strace
    make_archive -r 'touch ran'
    count_reads inst.run ./inst.run
    rm -f ran one.txt two.txt
    for n in $(seq "$first_payload" "$total"); do
        run --separate-stderr strace -f -o /dev/null -P inst.run -e inject=read:error=EIO:when="$n" ./inst.run
        [ "$status" -eq 1 ] || { echo "read $n: status $status"; false; }
        [[ "$stderr" == *"inst.run: $eio_text"* ]] || { echo "read $n: $stderr"; false; }
        [ ! -e ran ] || { echo "read $n: the run command ran"; false; }
    done
    ./inst.run 2> /dev/null
    [ -e ran ]
}

@test "a read error in a file being packed is reported once and fails the build, on one thread or several" {
    need_strace
    printf 'small\n' > small.txt
    # Large enough to be split into pieces when several threads build.
    head -c 2200000 /dev/urandom | od -An -x > big.dat
    for jobs in 1 2; do
        for n in 2 5; do
            run --separate-stderr strace -f -o /dev/null -P big.dat -e inject=read:error=EIO:when="$n" \
                sh -c '"$0" -j "$1" small.txt big.dat > out.run' "$SXPAK" "$jobs"
            [ "$status" -eq 1 ] || { echo "-j $jobs, read $n: status $status"; false; }
            [ "$(grep -cxF "$SXPAK: big.dat: $eio_text" <<< "$stderr")" -eq 1 ] ||
                { echo "-j $jobs, read $n: $stderr"; false; }
        done
    done
}
