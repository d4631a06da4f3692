#!/usr/bin/env bats
# -j: several files compressed on several threads give the one-thread archive.

load helpers

make_inputs() {
    head -c 70000 /dev/urandom > random.bin
    : > empty
    printf 'a' > one
    for n in $(seq 1 3000); do printf 'line %d of the text\n' "$((n % 97))"; done > text.txt
    head -c 200000 "$SXPAK" > big.bin
    mkdir adir
}

@test "-j N writes the archive of -j 1, byte for byte, with the same messages and status" {
    make_inputs
    for files in "text.txt one empty random.bin big.bin text.txt one" "one missing adir text.txt empty"; do
        run --separate-stderr "$SXPAK" -j 1 $files
        one_status=$status one_stderr=$stderr
        "$SXPAK" -j 1 $files > one.run 2>/dev/null || true
        for jobs in 2 3 8; do
            run --separate-stderr "$SXPAK" -j "$jobs" $files
            [ "$status" -eq "$one_status" ]
            [ "$stderr" = "$one_stderr" ]
            "$SXPAK" -j "$jobs" $files > many.run 2>/dev/null || true
            cmp one.run many.run
        done
        # The default: every CPU the process may use; the long form, and
        # the option after the operands.
        "$SXPAK" $files > default.run 2>/dev/null || true
        cmp one.run default.run
        "$SXPAK" --jobs=3 $files > long.run 2>/dev/null || true
        cmp one.run long.run
        "$SXPAK" $files -j 2 > after.run 2>/dev/null || true
        cmp one.run after.run
    done
}

@test "-j without a number of threads from 1 on is refused before anything is written" {
    printf 'data' > f
    for value in 0 x 2x '' 1025 99999999999; do
        for form in short long; do
            if [ $form = short ]; then
                run --separate-stderr "$SXPAK" -j "$value" f
            else
                run --separate-stderr "$SXPAK" f "--jobs=$value"
            fi
            [ "$status" -eq 1 ]
            [ -z "$output" ]
            [[ "$stderr" == *"-j takes a number of threads from 1 to 1024, not '$value'" ]]
        done
    done
}

@test "-j N on one large file, alone or among others, writes the archive of -j 1" {
    # About 5 MiB: copies of the executable, text and noise, so that pieces
    # of it are parsed on each thread.
    for n in $(seq 1 20); do
        head -c 300000 "$SXPAK"
        for k in $(seq 1 800); do printf 'row %d of piece %d\n' "$((k * n % 211))" "$n"; done
        head -c 50000 /dev/urandom
    done > large.bin
    printf 'after' > small
    [ "$(stat -c %s large.bin)" -gt $((3 * 1024 * 1024)) ]
    for files in "large.bin" "small large.bin small"; do
        "$SXPAK" -j 1 $files > one.run
        for jobs in 2 3; do
            "$SXPAK" -j "$jobs" $files > many.run
            cmp one.run many.run
        done
        "$SXPAK" $files --jobs=4 > after.run
        cmp one.run after.run
    done
}

@test "more files than the build may keep open: the same archive on one thread and several" {
    # The files opened by the check stay open for the build while half the
    # descriptor limit lasts; the others are opened again by name.
    files=""
    for n in $(seq 1 40); do
        for k in $(seq 1 $((n * 7))); do printf 'file %d row %d\n' "$n" "$((k % 13))"; done > "f$n"
        files="$files f$n"
    done
    : > empty
    files="$files empty f3"
    "$SXPAK" -f 'cat > got' -r true -j 1 $files > free.run
    for jobs in 1 2; do
        (ulimit -n 24 && "$SXPAK" -f 'cat > got' -r true -j "$jobs" $files > limited.run)
        cmp free.run limited.run
    done
    "$SXPAK" -u -n limited.run
    cat $files | cmp - got
}

@test "-j N on files around the window's slide point and up to 3 MiB, among small ones, at every level" {
    for n in $(seq 1 40000); do printf 'entry %d holds %d\n' "$((n * 7 % 3001))" "$((n % 89))"; done > text
    head -c 65273 text > under
    head -c 65274 text > at
    head -c 65275 text > over
    # Text, then a run whose end lies in the last slide's reach; a short
    # file after it reads past its own end into what that slide moves.
    { head -c 32768 text; head -c 32632 /dev/zero | tr '\0' z; } > open_end
    printf -- '--abczabcyabc' > reader
    head -c 1100000 text > mid
    { cat text text text; } | head -c 3000000 > near_split
    printf 'x' > one
    files="under reader at over open_end reader mid one near_split open_end reader"
    for level in $(seq 1 12); do
        "$SXPAK" -L "$level" -j 1 $files > one.run 2> /dev/null
        for jobs in 2 5 8; do
            "$SXPAK" -L "$level" -j "$jobs" $files > many.run 2> /dev/null
            cmp one.run many.run
        done
    done
}
