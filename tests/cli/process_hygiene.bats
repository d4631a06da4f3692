#!/usr/bin/env bats
# What a run leaves behind and what it inherits: the extract command is
# waited for on every failure, and an ignored SIGCHLD or closed standard
# descriptors do not change the outcome.

load helpers

@test "a decode that fails while unpacking (--no-check) waits for the extract command before the archive returns" {
    head -c 200000 /dev/urandom > data.bin
    mkdir target alt
    # A slow command that writes after the end of its input: it must have
    # finished, through the link if there is one, when the archive returns.
    "$SXPAK" -f 'sleep 0.3; cat > /dev/null; echo late > late' data.bin > plain.run
    "$SXPAK" -V "$WORK/target" -S app -f 'sleep 0.3; cat > /dev/null; echo late > target/app/late' data.bin > linked.run
    for kind in plain linked; do
        size=$(stat -c %s $kind.run)
        cp $kind.run crc.run
        corrupt_byte crc.run $((size - 8))
        head -c $((size - 3)) $kind.run > cut.run
        head -c $((size - 100000)) $kind.run > short.run
        for archive in crc.run cut.run short.run; do
            rm -rf alt/app late
            run --separate-stderr "$SXPAK" -u --no-check -t "$WORK/alt" "$archive"
            [ "$status" -eq 1 ]
            [[ "$stderr" == *"$archive: "* ]]
            if [ $kind = linked ]; then
                [ "$(cat alt/app/late)" = late ]
                [ ! -e target/app ] && [ ! -L target/app ]
            else
                [ "$(cat late)" = late ]
            fi
        done
    done
}

@test "an ignored SIGCHLD does not fail a good run" {
    printf 'payload\n' > one.txt
    for kind in "" -a; do
        "$SXPAK" $kind -r 'touch ran' one.txt > inst.run
        chmod +x inst.run
        mkdir out && cd out
        run --separate-stderr env --ignore-signal=CHLD ../inst.run
        [ "$status" -eq 0 ]
        cmp ../one.txt one.txt
        [ -e ran ]
        # A failing extract command is still seen as failing.
        "$SXPAK" $kind -f 'cat > /dev/null; exit 3' -r 'touch ran2' ../one.txt > ../bad.run
        chmod +x ../bad.run
        run --separate-stderr env --ignore-signal=CHLD ../bad.run
        [ "$status" -eq 1 ]
        [ ! -e ran2 ]
        cd .. && rm -rf out
    done
}

@test "closed standard descriptors do not let messages into the payload" {
    head -c 100000 /dev/urandom > data.bin
    "$SXPAK" -C 'a comment' -r 'touch ran' data.bin > inst.run
    "$SXPAK" -a -C 'a comment' -r 'touch ran' data.bin > raw.run
    chmod +x inst.run raw.run
    for archive in inst.run raw.run; do
        for closing in '<&-' '>&-' '2>&-' '>&- 2>&-' '<&- >&- 2>&-'; do
            mkdir out
            (cd out && eval "../$archive $closing")
            cmp data.bin out/data.bin
            [ -e out/ran ]
            rm -rf out
        done
    done
    # Building with a closed standard error: the archive is intact.
    "$SXPAK" -C 'x' data.bin > built.run 2>&-
    chmod +x built.run
    mkdir out && (cd out && ../built.run 2>/dev/null) && cmp data.bin out/data.bin
}

@test "the default extraction does not write through a planted link but overwrites a file of its own" {
    printf 'payload\n' > data.txt
    "$SXPAK" -r 'touch ran' data.txt > inst.run
    "$SXPAK" -a -r 'touch ran' data.txt > raw.run
    chmod +x inst.run raw.run
    mkdir out && cd out
    for archive in inst.run raw.run; do
        for planted in victim missing; do
            printf 'precious\n' > victim
            ln -s "$PWD/$planted" data.txt
            run --separate-stderr ../$archive
            [ "$status" -eq 1 ]
            [ "$stderr" = "data.txt: a symbolic link; not written through" ]
            [ "$(cat victim)" = precious ] && [ ! -e missing ] && [ ! -e ran ]
            rm data.txt
        done
        # Run twice: the second run replaces the first one's file, longer or not.
        printf 'a longer text that was there before\n' > data.txt
        ../$archive 2> /dev/null
        cmp ../data.txt data.txt && [ -e ran ]
        rm -f ran data.txt
    done
}

# Nothing of a run's new file is left beside the stored name.
no_leftover() {
    [ -z "$(find . -maxdepth 1 -name '.sxpak-*')" ]
}

@test "the default extraction replaces whatever has the stored name, and never opens it" {
    printf 'payload\n' > data.txt
    "$SXPAK" -r 'cat data.txt > seen' data.txt > inst.run
    "$SXPAK" -a -r 'cat data.txt > seen' data.txt > raw.run
    chmod +x inst.run raw.run
    mkdir out && cd out
    umask 027
    # planted thing | what the run needs to make it
    cases=('fifo' 'fifo-read' 'hard-link' 'device|root' 'other-user|root')
    for archive in inst.run raw.run; do
        for entry in "${cases[@]}"; do
            kind=${entry%%|*}
            [ "$entry" = "${entry%|root}" ] || [ "$(id -u)" -eq 0 ] || continue
            reader=
            case $kind in
                fifo) mkfifo data.txt ;;
                fifo-read)
                    mkfifo data.txt
                    cat data.txt > drained &
                    reader=$!
                    ;;
                hard-link) printf 'precious\n' > data.txt ;;
                device) mknod data.txt c 1 3 ;;
                other-user) printf 'theirs\n' > data.txt && chown nobody data.txt && chmod 666 data.txt ;;
            esac
            # The old one stays reachable, to see that it was not written.
            ln data.txt kept
            run --separate-stderr timeout 60 ../$archive
            echo "$archive $kind: $status $stderr"
            [ "$status" -eq 0 ]
            [ -f data.txt ] && [ ! -L data.txt ] && cmp ../data.txt data.txt && cmp ../data.txt seen
            [ "$(stat -c '%u %a %h' data.txt)" = "$(id -u) 640 1" ]
            case $kind in
                fifo*) [ -p kept ] ;;
                device) [ -c kept ] ;;
                hard-link) [ "$(cat kept)" = precious ] ;;
                other-user) [ "$(cat kept)" = theirs ] && [ "$(stat -c %U kept)" = nobody ] ;;
            esac
            if [ -n "$reader" ]; then
                : > kept  # the reader's end of input
                wait "$reader"
                [ ! -s drained ]
            fi
            no_leftover
            rm -f data.txt kept seen drained
        done
    done
}

@test "the default extraction refuses a directory of the stored name and leaves the old file on a failure" {
    head -c 300000 /dev/urandom > data.bin
    "$SXPAK" -r 'touch ran' data.bin > inst.run
    "$SXPAK" -a -r 'touch ran' data.bin > raw.run
    size=$(stat -c %s inst.run)
    cp inst.run crc.run
    corrupt_byte crc.run $((size - 8))
    head -c $((size - 100000)) inst.run > short.run
    chmod +x ./*.run
    mkdir out && cd out
    for archive in inst.run raw.run; do
        rm -f data.bin && mkdir data.bin
        run --separate-stderr ../$archive
        [ "$status" -eq 1 ]
        [ "$stderr" = "data.bin: a directory; not replaced" ]
        [ -d data.bin ] && [ ! -e ran ] && no_leftover
        rmdir data.bin
        # A file size limit ends the run by its signal part way: the old
        # file stays whole.
        printf 'old\n' > data.bin
        run bash -c "ulimit -f 64 && exec ../$archive"
        [ "$status" -ne 0 ] && [ "$(cat data.bin)" = old ] && [ ! -e ran ] && no_leftover
    done
    for archive in crc.run short.run; do
        run --separate-stderr ../$archive
        [ "$status" -eq 1 ] && [ "$(cat data.bin)" = old ] && [ ! -e ran ] && no_leftover
    done
    # Where no new file can be made, nothing is written or run.
    if [ "$(id -u)" -ne 0 ]; then
        chmod 555 .
        run --separate-stderr ../inst.run
        chmod 755 .
        [ "$status" -eq 1 ] && [ "$(cat data.bin)" = old ] && [ ! -e ran ]
        [ "$stderr" = "data.bin: cannot create the new file in this directory: Permission denied" ]
    fi
}
