#!/usr/bin/env bats
# Compression levels: -L N and --level=N in build mode.

load helpers

# The payload of an archive built with the default preamble: what follows
# the magic and the four header strings.
payload() {
    local offset
    offset=$(magic_offsets "$1" | head -n 1)
    tail -c +$((offset + 12)) "$1" | {
        for _ in 1 2 3 4; do IFS= read -r -d '' _; done
        cat
    }
}

# Text with repeats near and far, a stretch of noise, and a long run.
sample() {
    seq 1 30000
    head -c 20000 /dev/urandom
    seq 5000 -3 1
    head -c 70000 /dev/zero
}

@test "a level outside 1 to 12, or no number, is refused and nothing is written" {
    printf 'data' > f
    for value in 0 13 -1 99999999999 x 9x '' ' 9' 1.5; do
        for form in "-L" "--level="; do
            if [ "$form" = "-L" ]; then
                run --separate-stderr "$SXPAK" -L "$value" f
            else
                run --separate-stderr "$SXPAK" "--level=$value" f
            fi
            [ "$status" -eq 1 ] || { echo "status $status for $form'$value'"; false; }
            [ -z "$output" ]
            [[ "$stderr" == *"the compression level must be a number from 1 to 12, not '$value'"* ]]
        done
    done
    run --separate-stderr "$SXPAK" -L
    [ "$status" -eq 1 ] && [ -z "$output" ]
}

@test "the default is level 9, byte for byte the same archive" {
    sample > f
    "$SXPAK" f > default.run
    "$SXPAK" -L 9 f > nine.run
    "$SXPAK" --level=9 f > long.run
    cmp default.run nine.run
    cmp default.run long.run
}

@test "-L and --level work before and after the operands" {
    sample > f
    "$SXPAK" -L 11 f > before.run
    for form in "f -L 11" "f -L11" "f --level=11" "--level 11 f" "f --level 11"; do
        "$SXPAK" $form > other.run
        cmp before.run other.run
    done
    "$SXPAK" f > default.run
    ! cmp -s before.run default.run
}

@test "every level round-trips through zlib and gzip; the extra flags say maximum compression from 9 on" {
    sample > f
    for level in 1 2 3 4 5 6 7 8 9 10 11 12; do
        "$SXPAK" -L "$level" f > a.run
        payload a.run > p.gz
        "$SXPAK_TEST_TOOLS/sxpak_testtool" gunzip < p.gz > out && cmp out f
        gzip -t p.gz
        "$SXPAK" -u -x a.run 2> /dev/null | cmp - f
        xfl=$(od -An -tu1 -j8 -N1 p.gz | tr -d ' ')
        case $level in
            1) [ "$xfl" = 4 ] ;;
            9 | 10 | 11 | 12) [ "$xfl" = 2 ] ;;
            *) [ "$xfl" = 0 ] ;;
        esac || { echo "level $level: extra flags $xfl"; false; }
        size[level]=$(stat -c %s p.gz)
    done
    # The near-optimal levels beat level 9 on this input.
    [ "${size[10]}" -lt "${size[9]}" ] && [ "${size[12]}" -le "${size[10]}" ]
}

@test "level 12 with several files, empty ones among them, unpacks them all" {
    # Members after the first carry the running total as ISIZE, so only the
    # archive's own extraction reads them all.
    : > empty
    sample > f
    "$SXPAK" -L 12 empty f empty f > a.run
    "$SXPAK" -u -x a.run 2> /dev/null | cmp - <(cat f f)
}

@test "the near-optimal levels write the same archive on any number of threads" {
    sample > text
    head -c 30000 text > small
    printf 'a' > one
    : > empty
    # More than a span: its spans are compressed on the threads at once.
    { sample; sample; sample; head -c 700000 /dev/urandom; sample; } > big
    # Small files go to the worker threads, the large ones stay in order.
    files="small one text empty big small"
    for level in 10 12; do
        "$SXPAK" -L "$level" -j 1 $files > one.run
        for jobs in 2 4; do
            "$SXPAK" -L "$level" -j "$jobs" $files > many.run
            cmp one.run many.run
        done
        "$SXPAK" -u -x one.run 2> /dev/null | cmp - <(cat $files)
    done
}
