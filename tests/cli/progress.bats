#!/usr/bin/env bats
# The progress line of a long build or extraction, on a terminal only.

load helpers

# Runs a shell command with a pseudo-terminal as its standard error (and
# standard input) and keeps what the terminal received.
in_terminal() {  # TRANSCRIPT COMMAND
    script -qfec "$2" /dev/null < /dev/null > "$1"
}

# What a terminal shows of each line: a carriage return goes back to the start
# of the line and the text after it overwrites what was there.
render() {
    awk '{
        shown = ""
        n = split($0, parts, "\r")
        for (i = 1; i <= n; i++) shown = parts[i] substr(shown, length(parts[i]) + 1)
        sub(/ +$/, "", shown)
        print shown
    }' "$1"
}

progress_with_percent=$'\r'' *[0-9]+%  [0-9.]+ (B|KiB|MiB)  [0-9.]+ (B|KiB|MiB|GiB)/s'
progress_without_percent=$'\r''[0-9.]+ (B|KiB|MiB)  [0-9.]+ (B|KiB|MiB|GiB)/s'

@test "a long build and extraction show progress on a terminal and leave the screen as without it" {
    script -qfec true /dev/null < /dev/null > /dev/null 2>&1 || skip "no pseudo-terminal here"
    # 9 MB that do not compress: above the 8 MiB threshold as a file and as a
    # payload. The reader at the end of the pipe is $READ: on a terminal it
    # takes a block at a time, so that sxpak keeps reading, until the progress
    # line is there, however loaded the machine; without one, cat.
    head -c 9000000 /dev/urandom > big.txt
    cat > read_until_progress <<'READ'
for i in $(seq 1000); do
    grep -qaE 'B/s' tty.out 2> /dev/null && break
    dd bs=65536 count=1 status=none > block
    cat block
    [ -s block ] || break
    sleep 0.02
done
exec cat
READ
    "$SXPAK" -f '$READ > out.txt' big.txt > big.run 2> plain.err
    [ ! -s plain.err ]
    "$SXPAK" -a -f '$READ > raw.txt' big.txt > raw.run
    "$SXPAK" -f '$READ > /dev/null' big.txt > bad.run
    "$SXPAK" big.txt > plain.run
    chmod +x big.run raw.run bad.run
    # The last member's CRC made wrong: without the check before, the run
    # fails at the very end.
    printf '\xff\xff\xff\xff' | dd of=bad.run bs=1 seek=$(( $(stat -c %s bad.run) - 8 )) conv=notrunc status=none
    local slow='$READ > %s'
    # command ==> progress line expected
    local cases=(
        "\"\$SXPAK\" big.txt | $(printf "$slow" tty.run)==>$progress_with_percent"
        "cat big.txt | \"\$SXPAK\" /dev/stdin | $(printf "$slow" /dev/null)==>$progress_without_percent"
        "./big.run==>$progress_with_percent"
        "./bad.run --no-check==>$progress_with_percent"
        "./raw.run==>$progress_with_percent"
        # No line, even given time to draw one.
        "head -c 1000000 big.txt > small.txt; \"\$SXPAK\" small.txt | { sleep 0.5; cat > /dev/null; }==>"
    )
    export SXPAK
    for case in "${cases[@]}"; do
        local command=${case%==>*} expected=${case#*==>} plain_status tty_status
        echo "== $command"
        plain_status=0 tty_status=0
        rm -f tty.out
        READ=cat bash -c "$command" 2> plain.err || plain_status=$?
        READ='sh read_until_progress' in_terminal tty.out "$command" || tty_status=$?
        [ "$tty_status" -eq "$plain_status" ]
        if [ -n "$expected" ]; then
            grep -qaE "$expected" tty.out
        else
            ! grep -qa '%' tty.out
        fi
        # Every progress line is erased before a message and at the end.
        [ "$(render tty.out)" = "$(cat plain.err)" ]
    done
    # The archive and the extracted data do not depend on the terminal.
    cmp tty.run plain.run
    cmp out.txt big.txt
    cmp raw.txt big.txt
}
