#!/usr/bin/env bats
# The space check as an archive runs it: -t and its temporary link, and the
# refusal when nothing has room (on small filesystems of a private mount
# namespace).

load helpers

absent() {  # PATH...: fails when any of them is there, a dangling link included
    local path
    for path; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            echo "$path is there" >&2
            return 1
        fi
    done
}

make_archive() {  # OUT [-a]: needs VFYFS=target, FSSUB=app; extracts into target/app
    head -c 1500000 /dev/urandom > data.bin
    "$SXPAK" ${2:-} -V "$WORK/target" -S app -f 'mkdir -p target/app && cat > target/app/data' -r 'ls -ld target/app > seen.txt' data.bin > "$1"
    chmod +x "$1"
}

@test "-t after -u unpacks through a temporary link; -t before -u is ignored" {
    make_archive inst.run
    mkdir target alt
    for args in "-u -t $WORK/alt/ inst.run" "-u inst.run -t $WORK/alt/"; do
        run --separate-stderr "$SXPAK" $args
        [ "$status" -eq 0 ]
        # The last line says where the files are.
        [ "${stderr##*$'\n'}" = "inst.run: the files were unpacked into $WORK/alt/app; the temporary link $WORK/target/app was removed" ]
        cmp data.bin alt/app/data
        absent target/app   # the link is gone after the run
        grep -q "target/app -> $WORK/alt/app" seen.txt  # and was there for the run command
        rm -rf alt/app seen.txt
    done
    run --separate-stderr "$SXPAK" -t "$WORK/alt" -u inst.run
    [ "$status" -eq 0 ]
    cmp data.bin target/app/data
    [ ! -e alt/app ]
}

@test "a directory or a user's link at the link path is refused and kept; a dangling link is replaced" {
    make_archive inst.run
    mkdir -p alt elsewhere/install
    printf 'keep me' > elsewhere/install/precious
    for occupant in directory link; do
        rm -rf target && mkdir target
        if [ $occupant = directory ]; then cp -r elsewhere/install target/app; else ln -s "$WORK/elsewhere/install" target/app; fi
        for temp in "" "$WORK/alt"; do
            run --separate-stderr "$SXPAK" -u ${temp:+-t "$temp"} inst.run
            [ "$status" -eq 1 ]
            [ "$stderr" = "$(printf '%s: extraction directory exists!\nPlease remove it first then try again.' "$WORK/target/app")" ]
            [ "$(cat target/app/precious)" = "keep me" ]
            absent alt/app seen.txt
        done
    done
    [ "$(readlink target/app)" = "$WORK/elsewhere/install" ]
    [ "$(cat elsewhere/install/precious)" = "keep me" ]

    # Left by an earlier run whose directory is gone.
    rm target/app && ln -s "$WORK/alt/gone/app" target/app
    run --separate-stderr "$SXPAK" -u -t "$WORK/alt" inst.run
    [ "$status" -eq 0 ]
    cmp data.bin alt/app/data
    absent target/app
}

@test "-t that cannot be used is refused naming it: nothing is made and nothing else is tried" {
    make_archive inst.run
    mkdir target alt
    touch alt/file
    for temp in "$WORK/atl" "$WORK/alt/file" atl; do
        # Questions declined: a fault that tried other places makes nothing there.
        run --separate-stderr sh -c 'yes n | "$1" -u -v -t "$2" inst.run' sh "$SXPAK" "$temp"
        [ "$status" -eq 1 ]
        case $temp in
            */file) [ "$stderr" = "$temp: Not a directory" ] ;;
            *) [ "$stderr" = "$temp: No such file or directory" ] ;;
        esac
        absent atl target/app seen.txt
    done
    # A relative -t is taken from the current directory.
    run --separate-stderr "$SXPAK" -u -t alt inst.run
    [ "$status" -eq 0 ]
    grep -q "target/app -> $WORK/alt/app" seen.txt
    cmp data.bin alt/app/data
}

@test "a read-only -t is refused; declining the -t link, or no answer, ends in a refusal that says so" {
    need_namespace
    make_archive inst.run
    mkdir target alt
    # With -v and every question declined, a fault that went on to other
    # places would ask, not make anything there.
    run --separate-stderr unshare -m sh -c "
        mount --make-rprivate / &&
        mount -t tmpfs -o size=8m,ro tmpfs '$WORK/alt' &&
        yes n | '$SXPAK' -u -v -t '$WORK/alt' inst.run"
    [ "$status" -eq 1 ]
    [ "$stderr" = "$WORK/alt: Read-only file system" ]
    absent target/app seen.txt

    # "n" and the end of the input both decline, and the refusal says so.
    for answer in "echo n" "true" "printf nope"; do
        run --separate-stderr sh -c "$answer | '$SXPAK' -u -v -t '$WORK/alt' inst.run"
        [ "$status" -eq 1 ]
        prompt=$(printf 'Creating temporary link to %s\nOK to create temporary link? [y]: ' "$WORK/alt/app")
        [ "$answer" = true ] && prompt="$prompt"$'\n'
        [ "$stderr" = "$prompt$WORK/alt/app: not extracted: the temporary link was declined." ]
        absent alt/app target/app seen.txt
    done
}

@test "a signal during the run removes the link, keeps its directory, and ends the run by that signal" {
    mkdir target alt
    head -c 300000 /dev/urandom > data.bin
    signals="INT TERM HUP QUIT USR1 USR2 ALRM XCPU XFSZ VTALRM PROF SYS"
    for signal in $signals; do
        "$SXPAK" -V "$WORK/target" -S app -f "kill -s $signal \$PPID; cat > target/app/data" -r 'touch ran' data.bin > inst.run
        chmod +x inst.run
        # Started as a shell starts a foreground job: the signals not ignored.
        # No core file from QUIT, XCPU, XFSZ or SYS.
        run sh -c 'ulimit -c 0; exec env --default-signal="$1" "$2" -u -t "$3" inst.run' sh \
            "$(echo $signals | tr ' ' ,)" "$SXPAK" "$WORK/alt"
        [ "$status" -eq $((128 + $(kill -l $signal))) ]
        absent target/app ran
        [ -d alt/app ]
        rm -rf alt/app
    done
}

@test "a fatal decode error and a refused command remove the link" {
    mkdir target alt
    make_archive inst.run
    # A damaged byte in the stored data: the check before unpacking refuses
    # it before any link is made; without that check the member's own check
    # fails at its end.
    size=$(stat -c %s inst.run)
    printf 'ZZZZ' | dd of=inst.run bs=1 seek=$((size - 5000)) conv=notrunc 2>/dev/null
    run --separate-stderr "$SXPAK" -u -t "$WORK/alt" inst.run
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"invalid compressed data"*"nothing was unpacked" ]]
    absent target/app alt/app
    run --separate-stderr "$SXPAK" -u --no-check -t "$WORK/alt" inst.run
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"invalid compressed data"* ]]
    absent target/app
    [ -d alt/app ]
    rm -rf alt/app

    "$SXPAK" -V "$WORK/target" -S app -f "$(printf '%%p%.0s' $(seq 300))" data.bin > long.run
    run --separate-stderr "$SXPAK" -u -t "$WORK/alt" long.run
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"command longer than 2047 characters"* ]]
    absent target/app alt/app   # the directory made for the link stayed empty
}

@test "the search passes over kernel and device filesystems and asks each mount point once" {
    need_namespace
    need strace strace
    make_archive inst.run
    mkdir target devices
    # The leak check of a sanitizer build cannot run under strace.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    # Every candidate is declined, so nothing is made on this system's disks.
    run --separate-stderr unshare -m sh -c "
        mount --make-rprivate / &&
        mount -t tmpfs -o size=1m tmpfs '$WORK/target' &&
        mount -t devtmpfs devtmpfs '$WORK/devices' &&
        mount -t tmpfs -o size=64m tmpfs /run &&
        yes n | strace -f -qq -e trace=statfs -o '$WORK/trace' '$SXPAK' -u -v inst.run"
    [ "$status" -eq 1 ]
    [ -z "$(grep -E "^Trying (/dev|/proc|/sys|/run|$WORK/devices)( |/)" <<< "$stderr")" ]
    [[ "$stderr" == *"$WORK/target/app: not extracted: the temporary link was declined." ]]
    absent target/app devices/app seen.txt
    grep -q "statfs(\"$WORK/target\"" trace
    [ -z "$(grep -o 'statfs("[^"]*"' trace | sort | uniq -d)" ]
    [ -z "$(grep -E "statfs\\(\"(/proc|/sys|/dev|/run|$WORK/devices)" trace)" ]
}

need_namespace() {
    [ "$(id -u)" -eq 0 ] || skip "mounting filesystems needs root"
    unshare -m true 2>/dev/null || skip "cannot make a private mount namespace"
}

no_room() {  # EXTRACTION_DIR LACKING: the refusal when nothing can take the payload
    printf '%s: not enough space to extract the archive.\nPlease make at least 2Mb available in %s.\nAlternatively, you can make space available on another filesystem where a\n"app" directory can be created. Ensure that the "app" directory\ndoes not exist before trying again.' "$1" "$2"
}

@test "without room on -t the archive says how much it needs there and unpacks nothing" {
    need_namespace
    mkdir target small
    # A raw payload needs its own length: it has no size field.
    for kind in "" -a; do
        make_archive inst.run $kind
        run --separate-stderr unshare -m sh -c "
            mount --make-rprivate / &&
            mount -t tmpfs -o size=1m tmpfs '$WORK/target' &&
            mount -t tmpfs -o size=1m tmpfs '$WORK/small' &&
            '$SXPAK' -u -t '$WORK/small' inst.run"
        [ "$status" -eq 1 ]
        [ "$stderr" = "$(no_room "$WORK/small/app" "$WORK/small")" ]
        absent seen.txt target/app small/app
    done
}

@test "an archive made elsewhere with VFYFS but no usable FSSUB refuses with a message" {
    mkdir target input
    printf 'payload' > input/data.txt
    for features in "VFYFS=$WORK/target" "VFYFS=$WORK/target,FSSUB=a"; do
        compressed_archive odd.run "NAME=data.txt,$features" "" "touch ran" "" input/data.txt
        run --separate-stderr "$SXPAK" -u odd.run
        [ "$status" -eq 1 ]
        [ "$stderr" = "VFYFS=$WORK/target needs FSSUB= with a subdirectory name of 2 characters or more" ]
        absent data.txt ran target/a
        [ -z "$(ls target)" ]
    done
}

@test "FSSUB with a '/' is refused before anything is made" {
    mkdir target alt input
    printf 'payload' > input/data.txt
    for fssub in sub/app /app app/ ..; do
        compressed_archive odd.run "NAME=data.txt,VFYFS=$WORK/target,FSSUB=$fssub" "" "touch ran" "" input/data.txt
        for temp in "" "$WORK/alt"; do
            run --separate-stderr "$SXPAK" -u ${temp:+-t "$temp"} odd.run
            [ "$status" -eq 1 ]
            [ "$stderr" = "FSSUB=$fssub: the archive's subdirectory must be a single name without '/'" ]
            absent data.txt ran
            [ -z "$(ls -A target)$(ls -A alt)" ]
        done
    done
}

@test "the end of the run leaves alone whatever replaced its link" {
    mkdir target alt elsewhere
    head -c 1000 /dev/urandom > data.bin
    for replacement in 'ln -s "$PWD/elsewhere" target/app' 'ln -s "$(readlink target/app.was)" target/app' \
        'echo user > target/app' 'mkdir target/app'; do
        "$SXPAK" -V "$WORK/target" -S app -f "cat > target/app/data && mv target/app target/app.was && $replacement" \
            data.bin > inst.run
        chmod +x inst.run
        run --separate-stderr "$SXPAK" -u -t "$WORK/alt" inst.run
        echo "$replacement: $stderr"
        [ "$status" -eq 0 ]
        cmp data.bin alt/app/data
        [ -e target/app ]   # what the command put there stays
        [[ "$stderr" != *"was removed"* ]]
        rm -rf target/app target/app.was alt/app
    done
}

# Starts two runs of ARCHIVE at once with ARGS, the system calls that make the
# directory and the link delayed by a random amount; waits for both and
# checks that exactly one unpacked (REACHED: where the data lands) and the
# other refused, and that nothing of either is left but that data.
two_runs_at_once() {  # REACHED ARGS...
    local reached=$1 i status_a status_b pids=()
    shift
    for i in 1 2; do
        strace -f -qq -o /dev/null -e trace=mkdir,mkdirat,symlink,symlinkat,unlink,unlinkat \
            -e inject=mkdir,mkdirat,symlink,symlinkat:delay_enter=$((RANDOM % 40000)) \
            "$SXPAK" -u "$@" inst.run > logs/out.$i 2> logs/err.$i &
        pids+=($!)
    done
    status_a=0 status_b=0
    wait ${pids[0]} || status_a=$?
    wait ${pids[1]} || status_b=$?
    echo "statuses $status_a $status_b: $(cat logs/err.1 logs/err.2)"
    [ $((status_a + status_b)) -eq 1 ]
    cmp data.bin "$reached/app/data"
    [ "$(cat "$reached/app/ok")" = ok ]   # the run command ran once, after a whole extraction
    [ "$(ls "$reached/app")" = "$(printf 'data\nok')" ]
    [ "$(ls target)" = "" ]   # no link, no directory left by either
    grep -q -e 'extraction directory exists!' -e 'already exists.' logs/err.1 logs/err.2
    rm -rf "$reached/app" logs/*
}

make_racing_archive() {
    head -c 1500000 /dev/urandom > data.bin
    "$SXPAK" -V "$WORK/target" -S app -f 'sleep 0.05; cat > target/app/data' \
        -r 'cmp data.bin target/app/data && echo ok >> target/app/ok' data.bin > inst.run
    chmod +x inst.run
}

@test "two runs at once with -t: one unpacks, the other refuses and touches nothing" {
    command -v strace > /dev/null || skip "strace is not installed"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    make_racing_archive
    mkdir target alt logs
    for round in $(seq 12); do
        two_runs_at_once alt -t "$WORK/alt"
    done
}

@test "two runs at once searching the filesystems: one unpacks, the other refuses and touches nothing" {
    need_namespace
    command -v strace > /dev/null || skip "strace is not installed"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    make_racing_archive
    mkdir target big logs
    # Every filesystem but these is read-only in the namespace, and logs too
    # small, so the search can only choose big.
    export -f two_runs_at_once
    export SXPAK
    run --separate-stderr unshare -m bash -ec "
        mount --make-rprivate /
        mount -o remount,bind,ro /
        mount -t tmpfs -o size=1m tmpfs '$WORK/target'
        mount -t tmpfs -o size=64m tmpfs '$WORK/big'
        mount -t tmpfs -o size=1m tmpfs '$WORK/logs'
        for round in \$(seq 12); do two_runs_at_once big; done"
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "as root, a directory that another user owns or may change is not used" {
    need_namespace
    make_archive inst.run
    mkdir target users sticky
    chown nobody users
    # -t on it: refused, nothing made.
    run --separate-stderr "$SXPAK" -u -t "$WORK/users" inst.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "$WORK/users: owned or writable by another user: not used by root" ]
    absent users/app target/app seen.txt
    chown root users && chmod 777 users
    run --separate-stderr "$SXPAK" -u -t "$WORK/users" inst.run
    [ "$status" -eq 1 ] && absent users/app target/app
    # World-writable with the sticky bit, as /tmp is: used.
    chmod 1777 sticky
    run --separate-stderr "$SXPAK" -u -t "$WORK/sticky" inst.run
    [ "$status" -eq 0 ]
    cmp data.bin sticky/app/data
    [ "$(stat -c %a sticky/app)" = 755 ]

    # The search passes over a filesystem whose top directory a user owns.
    run --separate-stderr unshare -m sh -c "
        mount --make-rprivate / &&
        mount -o remount,bind,ro / &&
        mount -t tmpfs -o size=1m tmpfs '$WORK/target' &&
        mount -t tmpfs -o size=64m,uid=65534 tmpfs '$WORK/users' &&
        '$SXPAK' -u inst.run"
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"$WORK/users: owned or writable by another user: not used by root"* ]]
    [[ "$stderr" == *"$(no_room "$WORK/target/app" "$WORK/target")"$'\n''Or run the archive again with -t DIR, a directory with room that you can write to.' ]]
}
