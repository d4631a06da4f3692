#!/usr/bin/env bats
# Running archives: the extract command, the run command and its environment,
# the options of an archive, and damaged archives.

load helpers

make_inputs() {
    printf 'first file\n' > one.txt
    head -c 100000 /dev/urandom | od -An -x > two.txt
}

@test "a raw archive unpacks with the default command and runs its command with the features" {
    make_inputs
    "$SXPAK" -a -r 'env > env.txt' -V "$WORK" -S sub one.txt two.txt > inst.run
    chmod +x inst.run
    mkdir out && cd out
    run --separate-stderr ../inst.run
    [ "$status" -eq 0 ]
    [ "$stderr" = "$(banner 'Self-Extracting archive file')" ]
    cat ../one.txt ../two.txt | cmp - one.txt
    grep -qx 'NAME=one.txt' env.txt
    grep -qx 'NOCOMPR=' env.txt
    grep -qx "VFYFS=$WORK" env.txt
    grep -qx 'FSSUB=sub' env.txt
}

@test "a compressed archive unpacks directly, through PATH and with -u" {
    make_inputs
    compressed_archive inst.run 'NAME=two.txt,CUSTOM=1' 'My app' 'env > env.txt' '' two.txt
    mkdir bin && cp inst.run bin/installer
    for way in direct path utility; do
        rm -rf out && mkdir out && cd out
        case $way in
            direct) run --separate-stderr ../inst.run ;;
            path) run --separate-stderr env PATH="$WORK/bin:/usr/bin:/bin" installer ;;
            utility) run --separate-stderr "$SXPAK" -u ../inst.run ;;
        esac
        [ "$status" -eq 0 ]
        [ "$stderr" = "$(banner 'My app')" ]
        cmp ../two.txt two.txt
        grep -qx 'CUSTOM=1' env.txt
        grep -qx 'NAME=two.txt' env.txt
        cd ..
    done
}

@test "-x writes the payload to standard output only" {
    make_inputs
    compressed_archive inst.run 'NAME=one.txt,VFYFS=/nonexistent,FSSUB=xx' 'c' 'touch ran' '' one.txt two.txt
    run --separate-stderr ./inst.run -x
    [ "$status" -eq 0 ]
    [ "$output" = "$(cat one.txt two.txt)" ]
    [ "$stderr" = "$(banner c; printf 'Deflating one.txt...')" ]
    [ ! -e ran ]
    "$SXPAK" -a one.txt two.txt > raw.run
    "$SXPAK" -u -x raw.run 2>/dev/null | cmp - <(cat one.txt two.txt)
}

@test "-u ARCHIVE -l and -u ARCHIVE -x never start a command, in any order" {
    make_inputs
    "$SXPAK" -r 'touch ran' -f 'touch extracted; cat > /dev/null' one.txt > inst.run
    for args in "-u inst.run -l" "inst.run -u -l" "-l inst.run -u" "-u inst.run -x" "inst.run -x -u" "inst.run -ux"; do
        run --separate-stderr "$SXPAK" $args
        [ "$status" -eq 0 ]
        case $args in
            *l*) [[ "$output" == *"    Run: touch ran"* ]] ;;
            *) [ "$output" = "first file" ] ;;
        esac
        [ ! -e ran ] && [ ! -e extracted ]
    done
}

@test "an option value that is an option is refused in archive mode, before anything runs; building allows it" {
    make_inputs
    "$SXPAK" -r 'touch ran' -f 'touch extracted; cat > /dev/null' one.txt > app.run
    chmod +x app.run
    # command line | first line of the message
    cases=(
        "$SXPAK -u -L -x app.run|option -L needs a value, not '-x'"
        "$SXPAK -u app.run -L -x|option -L needs a value, not '-x'"
        "$SXPAK app.run -u -L -x|option -L needs a value, not '-x'"
        "$SXPAK -u -j -x app.run|option -j needs a value, not '-x'"
        "$SXPAK -u app.run -j -x|option -j needs a value, not '-x'"
        "$SXPAK -u app.run -V -l|option -V needs a value, not '-l'"
        "$SXPAK -u -V -l app.run|option -V needs a value, not '-l'"
        "$SXPAK -u -Cx app.run|option -C has no effect on an archive and would take 'x' as its value"
        "$SXPAK -u app.run -Cx|option -C has no effect on an archive and would take 'x' as its value"
        "$SXPAK -C -x -u app.run|option -C needs a value, not '-x'"
        "$SXPAK -u --level -x app.run|option -L needs a value, not '-x'"
        "./app.run -j -x|option -j needs a value, not '-x'"
        "./app.run -x -j|option requires an argument -- 'j'"
        "./app.run -t -x|option -t needs a value, not '-x'"
        "./app.run -x -t|option requires an argument -- 't'"
        "./app.run -S -n|option -S needs a value, not '-n'"
    )
    for entry in "${cases[@]}"; do
        command=${entry%%|*}
        run --separate-stderr $command
        echo "$command: $status $stderr"
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [ "${stderr%%$'\n'*}" = "${command%% *}: ${entry#*|}" ]
        [ ! -e ran ] && [ ! -e extracted ]
    done
    # A value of its own is still taken: -t names a directory.
    run --separate-stderr "$SXPAK" -u -x -t"$WORK" app.run
    [ "$status" -eq 0 ] && [ "$output" = "first file" ]
    # Building, a value may begin with '-'.
    "$SXPAK" -C '-- my app --' -r '-x' one.txt > dashed.run
    "$SXPAK" -l dashed.run | grep -qx 'Comment: -- my app --'
}

@test "operands after the archive become the run command's arguments, byte for byte, with or without --" {
    make_inputs
    "$SXPAK" -a -r 'for a; do printf "[%s]\n" "$a"; done > args.txt; echo "$# $0" >> args.txt' one.txt > app.run
    chmod +x app.run
    plain=("it's" '"quoted"' '$HOME `id` $(id)' 'back\slash\' ' spaced  out ' $'two\nlines' '' $'\xff\xfe latin \xe9')
    dashed=("--prefix=/opt" '-x' '--')
    expect() {
        for a in "$@"; do printf '[%s]\n' "$a"; done
        echo "$# sh"
    }
    for way in self self-dashed stray-before utility utility-plain utility-early utility-after; do
        rm -f args.txt
        case $way in
            self) ./app.run "${plain[@]}"; expected=$(expect "${plain[@]}") ;;
            self-dashed) ./app.run -- "${dashed[@]}" "${plain[@]}"; expected=$(expect "${dashed[@]}" "${plain[@]}") ;;
            stray-before) ./app.run stray -- "${dashed[@]}"; expected=$(expect stray "${dashed[@]}") ;;
            utility) "$SXPAK" -u app.run -- "${dashed[@]}" "${plain[@]}"; expected=$(expect "${dashed[@]}" "${plain[@]}") ;;
            utility-plain) "$SXPAK" -u app.run "${plain[@]}"; expected=$(expect "${plain[@]}") ;;
            utility-early) "$SXPAK" -u -- app.run "${dashed[@]}"; expected=$(expect "${dashed[@]}") ;;
            utility-after) "$SXPAK" app.run a -u -- -b; expected=$(expect a -b) ;;
        esac 2>/dev/null
        [ "$(cat args.txt)" = "$expected" ] || { echo "$way"; cat args.txt; false; }
    done
    # No operand: no argument. An option meant for the command needs --.
    ./app.run 2>/dev/null && [ "$(cat args.txt)" = "0 sh" ]
    run --separate-stderr ./app.run --prefix=/opt
    [ "$status" -eq 1 ] && [[ "$stderr" == "./app.run: unrecognized option '--prefix=/opt'"* ]]
    # An archive without a run command says that its arguments go nowhere.
    "$SXPAK" one.txt > plain.run && chmod +x plain.run
    mkdir out && cd out
    for command in "../plain.run /opt/pfx" "$SXPAK -u ../plain.run -- /opt/pfx"; do
        rm -f one.txt
        run --separate-stderr $command
        [ "$status" -eq 0 ] && cmp ../one.txt one.txt
        [[ "$stderr" == "../plain.run: the archive has no run command; the arguments given to it are ignored"$'\n'* ]]
    done
}

@test "arguments that the kernel refuses to the shell are reported with their size" {
    printf 'x' > data
    # The longest header string: the shell's arguments outgrow the archive's own.
    "$SXPAK" -a -r "true $(printf '%01000d' 0)" data > long.run
    "$SXPAK" -a -r 'touch ran' data > short.run
    chmod +x long.run short.run
    # With a small stack the kernel takes its floor of 128 KiB for arguments
    # and environment. The archive gets 400 bytes less than that; the shell
    # needs 1000 more for the run command, in an environment cleared but for
    # the features.
    run_near_limit() {
        ulimit -s 512 || return 77
        local limit=131072 filler args=() total
        total=$(( (${#1} + 1) * 2 + 3 + 8 + 2 * 8 ))
        filler=$(head -c 999 /dev/zero | tr '\0' a)
        while [ $((total + 1008)) -le $((limit - 400)) ]; do
            args+=("$filler")
            total=$((total + 1008))
        done
        args+=("$(head -c $((limit - 400 - total - 9)) /dev/zero | tr '\0' b)")
        (exec -c "$1" -- "${args[@]}")
    }
    run --separate-stderr run_near_limit ./short.run
    [ "$status" -ne 77 ] || skip "cannot lower the stack limit"
    [ "$status" -ne 126 ] || skip "this kernel counts the arguments of an exec otherwise"
    [ "$status" -eq 0 ] && [ -e ran ]
    run --separate-stderr run_near_limit ./long.run
    [ "$status" -eq 1 ]
    [[ "$stderr" == *$'\n'"./long.run: the arguments for the run command are too long (129583 bytes)" ]]
}

@test "arguments of any size the kernel takes reach the run command whole; beyond that, a message" {
    printf 'x' > data
    "$SXPAK" -a -r 'echo "$# ${#1} ${#2}" > count.txt; printf "%s\n" "$@" | md5sum > sum.txt' data > app.run
    chmod +x app.run
    ./app.run $(seq 1 30000) 2>/dev/null
    [ "$(cat count.txt)" = "30000 1 1" ]
    [ "$(cat sum.txt)" = "$(seq 1 30000 | md5sum)" ]
    big=$(head -c 70000 /dev/zero | tr '\0' a)
    ./app.run -- "$big" "${big/a/-}" 2>/dev/null
    [ "$(cat count.txt)" = "2 70000 70000" ]
    [ "$(cat sum.txt)" = "$(printf '%s\n' "$big" "${big/a/-}" | md5sum)" ]
}
@test "an empty raw payload fails with a message naming the archive" {
    : > empty
    "$SXPAK" -a -r 'touch ran' empty > empty.run
    chmod +x empty.run
    for command in ./empty.run "$SXPAK -u empty.run"; do
        run --separate-stderr $command
        [ "$status" -eq 1 ]
        [[ "$stderr" == *"empty.run: the archive holds no data: its uncompressed payload is empty" ]]
        [ ! -e ran ]
    done
}

@test "-c keeps the output name stdout for a compressed payload; -n skips the run command" {
    make_inputs
    compressed_archive inst.run 'NAME=one.txt' 'c' 'touch ran' '' one.txt
    mkdir out && cd out
    ../inst.run -c -n 2>/dev/null
    cmp ../one.txt stdout
    [ ! -e ran ] && [ ! -e one.txt ]
    # -c changes nothing for a raw payload.
    "$SXPAK" -a ../one.txt > ../raw.run && chmod +x ../raw.run
    ../raw.run -c 2>/dev/null
    cmp ../one.txt one.txt
}

@test "verbose without a terminal does not run the command" {
    make_inputs
    compressed_archive inst.run 'NAME=one.txt' 'c' 'touch ran' '' one.txt
    run --separate-stderr ./inst.run -v < /dev/null
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf 'This archive requires more processing using the following command:\n    touch ran\nbut stdin is not a terminal. So forget it.')" ]
    [ "$stderr" = "$(banner c; printf 'Deflating one.txt...')" ]
    [ ! -e ran ]
}

@test "the verbose dialogue on a terminal asks until y or n" {
    need script bsdutils
    make_inputs
    compressed_archive inst.run 'NAME=one.txt' 'c' 'touch ran' '' one.txt
    for answers in 'maybe\n\nyes\n' 'No\n' ''; do
        rm -f ran one.txt
        run sh -c "printf '$answers' | script -qec './inst.run -v' /dev/null"
        [ "$status" -eq 0 ]
        [[ "$output" == *"OK to run the command? "* ]]
        cmp one.txt <(printf 'first file\n')
        case $answers in
            maybe*) [ -e ran ]; [[ "$output" == *"? (y/n): "*"? (y/n): "* ]] ;;
            *) [ ! -e ran ] ;;
        esac
    done
}

@test "a failing extract command fails the run and the run command is not run" {
    make_inputs
    compressed_archive inst.run 'NAME=one.txt' 'c' 'touch ran' 'cat > /dev/null; exit 3' one.txt
    run --separate-stderr ./inst.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "$(banner c; printf './inst.run: extraction of one.txt failed\nCommand: cat > /dev/null; exit 3')" ]
    [ ! -e ran ]
}

@test "an extract command that stops reading early or is killed fails the extraction" {
    # More than a pipe holds, so that a command that quits leaves sxpak
    # writing; and less, so that all of it fits in the pipe unread.
    for size in 3000000 1000; do
    head -c $size /dev/urandom > big.bin
    for extract in 'exit 0' 'true' 'head -c 10 > /dev/null' 'cat > /dev/full 2> /dev/null' 'kill -9 $$' \
        'cat > /dev/null; kill -TERM $$' 'exec 0<&-; sleep 0.2'; do
        for kind in compressed raw; do
            rm -f ran
            if [ $kind = raw ]; then
                { cat "$SXPAK"; header 'NOCOMPR,NAME=big.bin' 'c' 'touch ran' "$extract"; cat big.bin; } > inst.run
                chmod +x inst.run
            else
                compressed_archive inst.run 'NAME=big.bin' 'c' 'touch ran' "$extract" big.bin
            fi
            run --separate-stderr ./inst.run
            echo "$kind: $extract: $stderr"
            [ "$status" -eq 1 ]
            [ "$stderr" = "$(banner c; printf './inst.run: extraction of big.bin failed\nCommand: %s' "$extract")" ]
            [ ! -e ran ]
        done
    done
    done
    # Read to the end, however slowly: a success.
    compressed_archive inst.run 'NAME=big.bin' 'c' 'touch ran' 'sleep 0.3; cat > out.bin' big.bin
    run --separate-stderr ./inst.run
    [ "$status" -eq 0 ] && cmp big.bin out.bin && [ -e ran ]
}

@test "a failing run command is reported, one ended by a signal too" {
    make_inputs
    for command in 'exit 2' 'kill -9 $$' 'kill -TERM $$'; do
        compressed_archive inst.run 'NAME=one.txt' 'c' "$command" '' one.txt
        run --separate-stderr ./inst.run
        [ "$status" -eq 1 ]
        [ "$stderr" = "$(banner c; printf './inst.run: final processing of one.txt failed\nCommand: %s' "$command")" ]
        # Run after the question of -v, it is reported the same way.
        if command -v script > /dev/null; then
            rm -f one.txt
            run sh -c "echo y | script -qec './inst.run -v' /dev/null"
            [ "$status" -eq 1 ]
            [[ "$output" == *"./inst.run: final processing of one.txt failed"*"Command: $command"* ]]
        fi
    done
}

@test "extract and run commands start with SIGPIPE at its default" {
    make_inputs
    compressed_archive inst.run 'NAME=one.txt' 'c' 'yes | head -1' 'yes | head -1 > y.txt; cat > %p/%o' one.txt
    run --separate-stderr ./inst.run
    [ "$status" -eq 0 ]
    [ "$output" = y ]
    [ "$stderr" = "$(banner c)" ]
    [ "$(cat y.txt)" = y ]
    cmp one.txt <(printf 'first file\n')
}

@test "a write error of -x names standard output" {
    make_inputs
    compressed_archive inst.run 'NAME=one.txt' 'c' 'touch ran' '' one.txt two.txt
    "$SXPAK" -a one.txt > raw.run
    for archive in inst.run raw.run; do
        run --separate-stderr sh -c '"$0" -u -x "$1" > /dev/full' "$SXPAK" "$archive"
        [ "$status" -eq 1 ]
        [[ "$stderr" == *"Deflating one.txt..."$'\n'$'\n'"$SXPAK: stdout: No space left on device" ]]
    done
    [ ! -e ran ]
}

@test "the features reach the extract command, so \"\$NAME\" quotes any name safely" {
    name="report'\$(touch X)'.txt"
    printf 'data\n' > "$name"
    mkdir out
    "$SXPAK" -f 'cat > "$NAME"' -r 'ls "$NAME" > listing.txt' "$name" > out/inst.run
    "$SXPAK" -a -f 'cat > "$NAME"' -r 'ls "$NAME" > listing.txt' "$name" > out/raw.run
    cd out
    for archive in inst.run raw.run; do
        rm -f -- "$name" listing.txt
        run --separate-stderr "$SXPAK" -u "$archive"
        [ "$status" -eq 0 ]
        cmp "../$name" "$name"
        [ "$(cat listing.txt)" = "$name" ]
    done
    [ ! -e X ] && [ ! -e ../X ]
}

@test "\$NAME holds the stored name byte for byte: quotes, backslashes, dollars and blanks" {
    for name in 'q"uote.txt' 'back\slash.txt' 'cost $HOME $(x).txt' "mixed \\\"'\$ name.txt"; do
        printf 'content of %s' "$name" > "$name"
        for flags in "" "-a"; do
            "$SXPAK" $flags -f 'cat > "$NAME"' -r 'printf "%s" "$NAME" > name.txt' "$name" > inst.run
            mkdir out && cd out
            run --separate-stderr "$SXPAK" -u ../inst.run
            [ "$status" -eq 0 ]
            [ "$(cat name.txt)" = "$name" ]
            cmp "../$name" "$name"
            cd .. && rm -rf out
        done
    done
}

@test "an old archive whose only NOCOMPR is inside its name reads as raw; a gzip payload still decodes" {
    # Earlier builds found NOCOMPR anywhere in the list and stored such a
    # payload raw without the item.
    printf 'plain bytes\n' > NOCOMPRESSED.txt
    { cat "$SXPAK"; header 'NAME=NOCOMPRESSED.txt' 'c' 'env > env.txt' ''; cat NOCOMPRESSED.txt; } > old.run
    compressed_archive new.run 'NAME=NOCOMPRESSED.txt' 'c' 'env > env.txt' '' NOCOMPRESSED.txt
    for archive in old.run new.run; do
        mkdir out && cd out
        run --separate-stderr "$SXPAK" -u "../$archive"
        [ "$status" -eq 0 ]
        cmp ../NOCOMPRESSED.txt NOCOMPRESSED.txt
        ! grep -q '^NOCOMPR' env.txt
        cd .. && rm -rf out
    done
    run "$SXPAK" -l old.run
    [ "$status" -eq 0 ]
    [[ "$output" == *"Statistics unavailable because data was not compressed" ]]
    run "$SXPAK" -l new.run
    [ "$status" -eq 0 ]
    [[ "$output" == *" NOCOMPRESSED.txt" ]]
}

@test "the default extract command quotes names with blanks and quotes" {
    for name in "my file.txt" "it's \$here.txt" ; do
        printf 'content of %s' "$name" > "$name"
        compressed_archive inst.run "NAME=$name" 'c' '' '' "$name"
        mkdir out && cd out
        ../inst.run 2>/dev/null
        cmp "../$name" "$name"
        [ "$(ls | wc -l)" -eq 1 ]
        cd .. && rm -rf out
    done
}

@test "templates expand %o and %p every time and copy other percent signs" {
    make_inputs
    compressed_archive inst.run 'NAME=one.txt' 'c' 'printf "%s\n" "%o|%p|%o|%%|%x|%" > out.txt' '' one.txt
    ./inst.run 2>/dev/null
    [ "$(cat out.txt)" = "one.txt|$WORK|one.txt|%%|%x|%" ]
}

@test "a command longer than 2047 characters after expansion is refused before anything runs" {
    make_inputs
    long=$(head -c 1000 /dev/zero | tr '\0' '%' | sed 's/%/%p/g' | head -c 1000)
    compressed_archive inst.run 'NAME=one.txt' 'c' '' "$long" one.txt
    mkdir out && cd out
    run --separate-stderr ../inst.run
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"command longer than 2047 characters after expansion"* ]]
    [ -z "$(ls)" ]
}

@test "every member of a multi-member payload is unpacked and verified" {
    make_inputs
    printf 'third\n' > three.txt
    compressed_archive inst.run 'NAME=one.txt' 'c' '' '' one.txt two.txt three.txt
    mkdir out && cd out
    ../inst.run 2>/dev/null
    cat ../one.txt ../two.txt ../three.txt | cmp - one.txt
    cd ..
    "$SXPAK" -u -x inst.run 2>/dev/null > /dev/null
}

@test "damaged archives fail with the exact message and do not run the command" {
    make_inputs
    compressed_archive good.run 'NAME=one.txt' 'c' 'touch ran' '' one.txt two.txt
    size=$(stat -c %s good.run)
    pre=$(stat -c %s "$SXPAK")
    # A flipped bit in the last CRC, a cut trailer, a payload that is not gzip.
    cp good.run crc.run
    corrupt_byte crc.run $((size - 8))
    head -c $((size - 3)) good.run > cut.run
    { cat "$SXPAK"; header 'NAME=x' 'c' 'touch ran' ''; printf 'not gzip'; } > magic.run
    chmod +x crc.run cut.run magic.run
    run --separate-stderr ./crc.run
    # Found before anything is unpacked: no banner, no command.
    [ "$status" -eq 1 ] && [ "$stderr" = "$(printf './crc.run: ./crc.run: invalid compressed data--crc error\n./crc.run: the archive is damaged; nothing was unpacked')" ]
    run --separate-stderr ./cut.run
    [ "$status" -eq 1 ] && [ "$stderr" = "$(printf './cut.run: ./cut.run: unexpected end of file\n./cut.run: the archive is damaged; nothing was unpacked')" ]
    run --separate-stderr ./magic.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "$(printf './magic.run: can only handle GZIP compression method\n./magic.run: ./magic.run: unknown compression method')" ]
    run --separate-stderr "$SXPAK" -u magic.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "$(printf '%s: can only handle GZIP compression method\n%s: magic.run: unknown compression method' "$SXPAK" "$SXPAK")" ]
    [ ! -e ran ]
    run --separate-stderr "$SXPAK" -u -x one.txt
    [ "$status" -eq 1 ] && [ "$stderr" = "one.txt: unable to find preamble magic value" ]
}

@test "member headers: verbose notes, a header cut short and a name too long, extracted and listed" {
    # An empty member whose header has a part number (1) and a 2-byte extra field.
    printf '\x1f\x8b\x08\x06\0\0\0\0\0\003\x01\0\x02\0xy\x03\0\0\0\0\0\0\0\0\0' > notes.gz
    { cat "$SXPAK"; header 'NAME=x' 'c' '' 'cat > /dev/null'; cat notes.gz; } > notes.run
    run --separate-stderr "$SXPAK" -u -v -n notes.run
    [ "$status" -eq 0 ]
    [[ "$stderr" == "$SXPAK: notes.run: part number 1"$'\n'"$SXPAK: notes.run: extra field of 2 bytes ignored"$'\n'* ]]
    run --separate-stderr "$SXPAK" -l -v notes.run
    [ "$status" -eq 0 ]
    [ "$stderr" = "$SXPAK: notes.run: part number 1"$'\n'"$SXPAK: notes.run: extra field of 2 bytes ignored" ]

    { cat "$SXPAK"; header 'NAME=x' 'c' 'touch ran' ''; head -c 13 notes.gz; } > cut.run
    run --separate-stderr "$SXPAK" -u cut.run
    [ "$status" -eq 1 ] && [ "$stderr" = "$SXPAK: cut.run: unexpected end of file" ]   # after an empty line
    run --separate-stderr "$SXPAK" -l cut.run
    [ "$status" -eq 1 ] && [[ "$stderr" == "cut.run: the archive looks truncated or damaged: "* ]]

    { cat "$SXPAK"; header 'NAME=x' 'c' 'touch ran' ''
      printf '\x1f\x8b\x08\x08\0\0\0\0\0\003'; head -c 1024 /dev/zero | tr '\0' n; printf '\0\x03\0'; } > long.run
    for mode in -u -l; do
        run --separate-stderr "$SXPAK" $mode long.run
        [ "$status" -eq 1 ] && [ "$stderr" = "$SXPAK: long.run: corrupted input -- file name too large" ]
        [ -z "$output" ]
    done
    [ ! -e ran ]
}
