#!/usr/bin/env bats
# Archives made by someone else: stored names stay in the directory the
# archive is unpacked in, and messages show control bytes instead of handing
# them to the terminal.

load helpers

# Every file under $WORK outside the extraction directory, with its contents.
outside() {
    find "$WORK" \( -path "$WORK/top/out" -o -path "$WORK/h.run" \) -prune -o -type f -print | sort | xargs -d '\n' md5sum
}

@test "stored names are cut to their last component or refused" {
    mkdir -p top/out top/x
    printf 'payload\n' > data
    printf 'original\n' | tee victim top/.profile .profile b top/b > /dev/null
    esc=$(printf '\033[2Kevil\rname')
    # stored name | name written in the current directory (empty: refused)
    cases=(
        '../.profile|.profile'
        "$WORK/victim|victim"
        'a/../../b|b'
        '../../top/x/y|y'
        "x/$esc|$esc"
        '..|'
        '.|'
        '|'
        'sub/|'
        '/|'
        '../..|'
    )
    before=$(outside)
    for entry in "${cases[@]}"; do
        stored=${entry%%|*} expected=${entry#*|}
        for kind in compressed raw; do
            echo "$kind: $stored"
            if [ $kind = raw ]; then
                { cat "$SXPAK"; header "NOCOMPR,NAME=$stored" 'c' 'touch ran' ''; cat data; } > h.run
            else
                { cat "$SXPAK"; header "NAME=x" 'c' 'touch ran' ''; zmember "$stored" < data; } > h.run
            fi
            rm -rf top/out && mkdir top/out && cd top/out
            run --separate-stderr "$SXPAK" -u ../../h.run
            if [ -n "$expected" ]; then
                [ "$status" -eq 0 ]
                [ "$stderr" = "$(banner c)" ]
                cmp ../../data "$expected"
                [ "$(ls -A | wc -l)" -eq 2 ] && [ -e ran ]
            else
                [ "$status" -eq 1 ]
                [ "$stderr" = "$SXPAK: unusable file name \"${stored##*/}\" in the archive" ]
                [ -z "$(ls -A)" ]
                # -x writes to standard output and needs no name.
                "$SXPAK" -u -x ../../h.run 2>/dev/null | cmp - ../../data
            fi
            cd ../..
            [ "$(outside)" = "$before" ]
        done
    done
}

@test "messages show the control bytes of stored names and header strings" {
    printf 'payload\n' > data
    name=$(printf '\033[2Kevil\rname')
    comment=$(printf 'Setup\r    Run: ls\033[2K')
    run_command=$(printf 'false #\033]0;t\007\r')
    extract=$(printf 'cat > /dev/null; exit 3 #\033[1A')
    shown_name='\033[2Kevil\rname'
    shown_banner=$(banner 'Setup\r    Run: ls\033[2K')
    shown_run='false #\033]0;t\007\r'
    shown_extract='cat > /dev/null; exit 3 #\033[1A'

    { cat "$SXPAK"; header 'NAME=x' "$comment" "$run_command" ''; zmember "$name" < data; } > run.run
    { cat "$SXPAK"; header 'NAME=x' "$comment" "$run_command" "$extract"; zmember "$name" < data; } > extract.run

    run --separate-stderr "$SXPAK" -u -x run.run
    [ "$status" -eq 0 ] && [ "$output" = payload ]
    [ "$stderr" = "$shown_banner"$'\n'"Deflating $shown_name..." ]

    run --separate-stderr "$SXPAK" -u run.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "$shown_banner"$'\n'"run.run: final processing of $shown_name failed"$'\n'"Command: $shown_run" ]

    run --separate-stderr "$SXPAK" -u -v run.run < /dev/null
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf 'This archive requires more processing using the following command:\n    %s\nbut stdin is not a terminal. So forget it.' "$shown_run")" ]

    run --separate-stderr "$SXPAK" -u extract.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "$shown_banner"$'\n'"extract.run: extraction of $shown_name failed"$'\n'"Command: $shown_extract" ]
}
