#!/usr/bin/env bats
# The check before unpacking: a damaged archive unpacks nothing and runs
# nothing; --check and --no-check; the RAWCHECK item of raw archives.

load helpers

# An installer-like tar and two archives of it, compressed and raw, each
# with the default extraction (default-*.run) and with tar (tar-*.run).
make_archives() {
    need tar tar
    mkdir app
    head -c 150000 /dev/urandom > app/blob.bin
    seq 1 40000 > app/numbers.txt
    tar -cf app.tar app
    rm -r app
    for kind in compressed raw; do
        local flag=""
        [ $kind = raw ] && flag=-a
        "$SXPAK" $flag -r 'touch ran' app.tar > default-$kind.run
        "$SXPAK" $flag -f 'tar xf -' -r 'touch ran' app.tar > tar-$kind.run
    done
    chmod +x ./*.run
}

# A copy of ARCHIVE damaged as said: damage ARCHIVE flip|cut OUT
damage() {
    local size preamble
    size=$(stat -c %s "$1")
    preamble=$(stat -c %s "$SXPAK")
    if [ "$2" = flip ]; then
        cp "$1" "$3"
        corrupt_byte "$3" $((preamble + (size - preamble) / 2))
    else
        head -c $((size - 50000)) "$1" > "$3"
        chmod +x "$3"
    fi
}

@test "a damaged archive, flipped or cut short, unpacks nothing and runs nothing" {
    make_archives
    for kind in compressed raw; do
        for how in flip cut; do
            for extraction in default tar; do
                damage $extraction-$kind.run $how bad.run
                case $kind-$how in
                    compressed-flip) fault="invalid compressed data--*" ;;
                    compressed-cut) fault="unexpected end of file" ;;
                    raw-flip) fault="invalid raw data--crc error" ;;
                    raw-cut) fault="invalid raw data--length error" ;;
                esac
                rm -rf out && mkdir out && cd out
                for command in ../bad.run "$SXPAK -u ../bad.run" "$SXPAK ../bad.run -u"; do
                    run --separate-stderr $command
                    echo "$kind $how $extraction: $command: $stderr"
                    [ "$status" -eq 1 ] && [ -z "$output" ]
                    [[ "$stderr" == *": ../bad.run: "$fault$'\n'"../bad.run: the archive is damaged; nothing was unpacked" ]]
                    [ -z "$(ls -A)" ]
                done
                # Nor to standard output.
                run --separate-stderr "$SXPAK" -u -x ../bad.run
                [ "$status" -eq 1 ] && [ -z "$output" ]
                cd ..
            done
        done
    done
}

@test "--check checks only, --no-check unpacks without it, wherever they stand" {
    make_archives
    damage tar-compressed.run flip bad.run
    mkdir out && cd out
    for command in "../tar-compressed.run --check" "$SXPAK -u --check ../tar-compressed.run" \
                   "$SXPAK --check -u ../tar-compressed.run" "$SXPAK -u ../tar-compressed.run --check" \
                   "$SXPAK -u -x --check ../tar-compressed.run"; do
        run --separate-stderr $command
        [ "$status" -eq 0 ] && [ -z "$output" ]
        [ "$stderr" = "../tar-compressed.run: the archive is intact" ]
        [ -z "$(ls -A)" ]
    done
    run --separate-stderr "$SXPAK" -u --check ../bad.run
    [ "$status" -eq 1 ] && [ -z "$output" ]
    [[ "$stderr" == *"../bad.run: the archive is damaged; nothing was unpacked" ]]
    [ -z "$(ls -A)" ]

    # Without the first pass, the fault is found only as the data goes by.
    run --separate-stderr "$SXPAK" -u --no-check ../bad.run
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"invalid compressed data--"* ]] && [[ "$stderr" != *"nothing was unpacked"* ]]
    [ ! -e ran ]
    rm -rf ./*
    for command in "$SXPAK -u --no-check ../tar-compressed.run" "$SXPAK -u ../tar-compressed.run --no-check" \
                   "$SXPAK -u --check --no-check ../tar-compressed.run"; do
        run --separate-stderr $command
        [ "$status" -eq 0 ]
        cmp <(seq 1 40000) app/numbers.txt && [ -e ran ]
        rm -rf ./*
    done
    run --separate-stderr "$SXPAK" -u --no-check --check ../tar-compressed.run
    [ "$status" -eq 0 ] && [ -z "$(ls -A)" ]

    # Outside an archive there is nothing to check: no archive is built.
    cd ..
    for args in "--check tar-compressed.run" "tar-compressed.run --check" "--check"; do
        run --separate-stderr "$SXPAK" $args
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [ "$stderr" = "$SXPAK: --check checks an archive: $SXPAK -u --check ARCHIVE" ]
    done
}

@test "raw archives carry RAWCHECK only when their files can be read twice" {
    printf 'first\n' > one.txt && printf 'second\n' > two.txt
    "$SXPAK" -a one.txt two.txt > files.run 2> build.err
    ! grep -q 'no check' build.err
    { cat "$SXPAK"; header "NOCOMPR,$(rawcheck one.txt two.txt),NAME=one.txt" 'Self-Extracting archive file' '' ''
      cat one.txt two.txt; } | cmp - files.run

    # A pipe, and a FIFO among regular files: the build says so (after the
    # warning that several files become one) and goes on.
    cat one.txt | "$SXPAK" -a /dev/stdin two.txt > piped.run 2> build.err
    [ "$(tail -n 1 build.err)" = "$SXPAK: /dev/stdin: not a regular file, so it cannot be read twice: the archive will have no check" ]
    mkfifo fifo
    { cat one.txt > fifo & }
    run --separate-stderr "$SXPAK" -a two.txt fifo
    [ "$status" -eq 0 ]
    [ "${stderr##*$'\n'}" = "$SXPAK: fifo: not a regular file, so it cannot be read twice: the archive will have no check" ]
    for archive in piped.run; do
        "$SXPAK" -u -l $archive | grep -qx 'Feature: NOCOMPR,NAME=stdin'
        run --separate-stderr "$SXPAK" -u --check $archive
        [ "$status" -eq 0 ] && [ -z "$output" ]
        [ "$stderr" = "$archive: the archive has no check: its raw payload was built from a pipe or by an earlier version" ]
    done
}

@test "a RAWCHECK item that does not match or does not read is refused before anything is unpacked" {
    printf 'payload bytes\n' > data
    good=$(rawcheck data)
    crc=${good#RAWCHECK=}
    crc=${crc%%:*}
    upper=$(printf '%s' "$crc" | tr a-f A-F)
    other=$(printf '%08x' $(( 0x$crc ^ 1 )))
    # item | fault ("" when the archive is intact)
    while IFS='|' read -r item fault; do
        { cat "$SXPAK"; header "NOCOMPR,$item,NAME=data" '' 'touch ran' ''; cat data; } > h.run
        rm -rf out && mkdir out && cd out
        run --separate-stderr "$SXPAK" -u ../h.run
        if [ -z "$fault" ]; then
            [ "$status" -eq 0 ] && cmp ../data data && [ -e ran ]
        else
            echo "$item: $stderr"
            [ "$status" -eq 1 ] && [ -z "$(ls -A)" ]
            [ "$stderr" = "$(printf '%s: ../h.run: %s\n../h.run: the archive is damaged; nothing was unpacked' "$SXPAK" "$fault")" ]
            # Unpacked without the first check, the copy's own check fails at its end.
            if [[ "$fault" == invalid* ]]; then
                run --separate-stderr "$SXPAK" -u --no-check ../h.run
                [ "$status" -eq 1 ] && [ "$stderr" = "$(printf '%s: ../h.run: %s' "$SXPAK" "$fault")" ]
                [ ! -e ran ]
            fi
        fi
        cd ..
    done <<CASES
$good|
RAWCHECK=$upper:14|
RAWCHECK=$crc:13|invalid raw data--length error
RAWCHECK=$crc:15|invalid raw data--length error
RAWCHECK=$other:14|invalid raw data--crc error
RAWCHECK=$crc|malformed RAWCHECK item
RAWCHECK|malformed RAWCHECK item
RAWCHECK=$crc:|malformed RAWCHECK item
RAWCHECK=$crc:-14|malformed RAWCHECK item
RAWCHECK=${crc}0:14|malformed RAWCHECK item
RAWCHECK=$crc:99999999999999999999|malformed RAWCHECK item
CASES
}

@test "a raw archive built before RAWCHECK unpacks as before; --check says it has no check" {
    # Built by the previous version, with a small script as its preamble.
    old=$SXPAK_SOURCE_DIR/tests/cli/fixtures/old_raw.run
    cp "$old" old.run
    "$SXPAK" -u -l old.run | grep -qx 'Feature: NOCOMPR,NAME=one.txt'
    run --separate-stderr "$SXPAK" -u --check old.run
    [ "$status" -eq 0 ] && [ -z "$output" ]
    [ "$stderr" = "old.run: the archive has no check: its raw payload was built from a pipe or by an earlier version" ]
    run --separate-stderr "$SXPAK" -u old.run
    [ "$status" -eq 0 ]
    [ "$(cat one.txt)" = "$(printf 'old raw payload: one\ntwo')" ]
    cmp one.txt ran.txt
}

@test "bytes after the last member, or a later member's damaged header, are found before anything is unpacked" {
    printf 'one\n' > one.txt && printf 'two\n' > two.txt
    "$SXPAK" -r 'touch ran' one.txt two.txt > good.run
    { cat good.run; printf 'junk'; } > junk.run
    # A second member's header cut inside its name.
    { cat good.run; printf '\x1f\x8b\x08\x08\0\0\0\0\x02\x03tw'; } > cut.run
    chmod +x junk.run cut.run
    mkdir out && cd out
    run --separate-stderr ../junk.run
    [ "$status" -eq 1 ] && [ -z "$(ls -A)" ]
    [ "$stderr" = "$(printf '%s: can only handle GZIP compression method\n../junk.run: the archive is damaged; nothing was unpacked' ../junk.run)" ]
    run --separate-stderr ../cut.run
    [ "$status" -eq 1 ] && [ -z "$(ls -A)" ]
    [[ "$stderr" == *"../cut.run: unexpected end of file"$'\n'"../cut.run: the archive is damaged; nothing was unpacked" ]]
}
