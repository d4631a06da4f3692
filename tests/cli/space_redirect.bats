#!/usr/bin/env bats
# The space check's temporary link with the usual installer: a tar whose top
# entry is the FSSUB directory, unpacked by 'tar xf -' in the VFYFS
# directory, on a full filesystem of a private mount namespace, as root and
# as another user; and what a failed run leaves.

load helpers

need_namespace() {
    [ "$(id -u)" -eq 0 ] || skip "mounting filesystems needs root"
    unshare -m true 2>/dev/null || skip "cannot make a private mount namespace"
}

hint='Or run the archive again with -t DIR, a directory with room that you can write to.'

# An application tar whose top entry is app/, and the installer built as the
# demo builds it, for the directory target.
make_installer() {
    mkdir -p src/app/bin target big
    head -c 1500000 /dev/urandom > src/app/bin/data
    printf 'echo "installed into $(pwd)/$FSSUB"\n' > src/app/install.sh
    tar cf app.tar -C src app
    [ "$(tar tf app.tar | head -1)" = app/ ]
    "$SXPAK" -C 'Demo app 1.0' -f 'tar xf -' -r 'sh app/install.sh' -V "$WORK/target" -S app app.tar > demo.run
    chmod +x demo.run
    chmod 755 "$WORK"
}

# Runs COMMAND in a namespace where / is read-only, target is a full 1 MiB
# tmpfs and big a 64 MiB one whose top only root may write, as USER.
in_full_namespace() {  # USER COMMAND
    run --separate-stderr unshare -m sh -c "
        mount --make-rprivate / &&
        mount -o remount,bind,ro / &&
        mount -t tmpfs -o size=1m,mode=1777 tmpfs '$WORK/target' &&
        mount -t tmpfs -o size=64m,mode=755 tmpfs '$WORK/big' &&
        mkdir '$WORK/big/mine' && chown nobody '$WORK/big/mine' &&
        cd '$WORK/target' &&
        setpriv --reuid=$1 --regid=$1 --clear-groups sh -c '$2'
        status=\$?
        echo --
        find '$WORK/target' '$WORK/big' | sort
        exit \$status"
    # What the namespace held at the end; / was read-only there.
    printf '%s\n' "${output#*--$'\n'}" > left
    output=${output%%$'\n'--*}
    [ "$output" != -- ] || output=""
}

@test "a tar whose top entry is the FSSUB directory unpacks through the link, GNU and busybox tar, as root and as another user" {
    need_namespace
    need setpriv util-linux
    need busybox busybox-static
    make_installer
    mkdir busybox-bin && ln -s "$(command -v busybox)" busybox-bin/tar
    for tar in gnu busybox; do
        path=$PATH
        [ $tar = busybox ] && path=$WORK/busybox-bin:$PATH
        [ "$(PATH=$path tar --version 2>&1 | grep -c 'GNU tar')" -eq $([ $tar = gnu ] && echo 1 || echo 0) ]
        # root searches the filesystems and finds big; nobody may write only
        # in its own directory there, named with -t.
        for user in 0 65534; do
            local args="" place=$WORK/big/app
            [ $user = 65534 ] && args="-t $WORK/big/mine" place=$WORK/big/mine/app
            in_full_namespace $user "PATH=$path ../demo.run $args"
            echo "$tar as $user: $stderr"
            [ "$status" -eq 0 ]
            [ "$output" = "installed into $WORK/target/app" ]
            [ "${stderr##*$'\n'}" = "../demo.run: the files were unpacked into $place; the temporary link $WORK/target/app was removed" ]
            grep -qx "$place/bin/data" left
            # Nothing on the full filesystem, and the link is gone.
            [ "$(grep -c "^$WORK/target" left)" -eq 1 ]
        done
    done
}

@test "when nothing has room, the refusal names -t DIR, unless -t was given" {
    need_namespace
    need setpriv util-linux
    make_installer
    in_full_namespace 65534 '../demo.run'
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"Trying $WORK/big ..."$'\n'"$WORK/big/app: Permission denied"$'\n'* ]]
    [[ "$stderr" == *"$WORK/target/app: not enough space to extract the archive."* ]]
    [ "${stderr##*$'\n'}" = "$hint" ]
    [ "$(grep -c "^$WORK/target" left)" -eq 1 ]

    # -t names the place already: no hint.
    run --separate-stderr unshare -m sh -c "
        mount --make-rprivate / &&
        mount -t tmpfs -o size=1m tmpfs '$WORK/target' &&
        mount -t tmpfs -o size=1m tmpfs '$WORK/big' &&
        '$SXPAK' -u -t '$WORK/big' demo.run"
    [ "$status" -eq 1 ]
    [[ "$stderr" != *"-t DIR"* ]]
}

@test "a failed extraction through the link says where its partial files are, and removes what it left empty" {
    mkdir target alt
    head -c 100000 /dev/urandom > data.bin
    # extract command | status | what stays in alt
    local cases=(
        'cat > /dev/null; exit 3|1|'
        'mkdir -p target/app && cat > target/app/data; exit 3|1|app/data'
        # A directory put in the link's place and left empty goes too.
        'cat > /dev/null; rm target/app && mkdir target/app; exit 3|1|'
        'cat > /dev/null; rm target/app && mkdir target/app && touch target/app/kept; exit 3|1|'
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r command want kept <<< "$case"
        "$SXPAK" -V "$WORK/target" -S app -f "$command" -r 'touch ran' data.bin > inst.run
        run --separate-stderr "$SXPAK" -u -t "$WORK/alt" inst.run
        echo "$command: $stderr"
        [ "$status" -eq "$want" ]
        [[ "$stderr" != *"unpacked into"* ]]
        [ ! -e ran ]
        if [ -n "$kept" ]; then
            [ -e "alt/$kept" ]
            [ "${stderr##*$'\n'}" = "inst.run: the extraction failed; its partial files are left in $WORK/alt/app" ]
            rm -r alt/app
        else
            [ -z "$(ls -A alt)" ]
            [ "${stderr##*$'\n'}" = "Command: $command" ]
        fi
        if [[ "$command" == *kept* ]]; then
            [ -e target/app/kept ] && rm -r target/app
        fi
        [ -z "$(ls -A target)" ]
    done

    # The run command's failure comes after a whole extraction: the files
    # were unpacked.
    "$SXPAK" -V "$WORK/target" -S app -f 'mkdir -p target/app && cat > target/app/data' -r 'exit 4' data.bin > inst.run
    run --separate-stderr "$SXPAK" -u -t "$WORK/alt" inst.run
    [ "$status" -eq 1 ]
    [ "${stderr##*$'\n'}" = "inst.run: the files were unpacked into $WORK/alt/app; the temporary link $WORK/target/app was removed" ]
    cmp data.bin alt/app/data
}

@test "the extract command starts beside the link's target only from the link's directory; %p names where the archive runs" {
    mkdir -p target alt elsewhere
    head -c 1000 /dev/urandom > data.bin
    "$SXPAK" -V "$WORK/target" -S app -f 'pwd -P > app/where; echo %p > app/p; cat > app/data' data.bin > inst.run
    (cd target && "$SXPAK" -u -t "$WORK/alt" ../inst.run 2> /dev/null)
    [ "$(cat alt/app/where)" = "$WORK/alt" ]
    [ "$(cat alt/app/p)" = "$WORK/target" ]
    cmp data.bin alt/app/data
    rm -r alt/app

    # Elsewhere, the command starts where the archive runs, as always.
    "$SXPAK" -V "$WORK/target" -S app -f 'pwd -P > target/app/where; cat > target/app/data' data.bin > inst.run
    "$SXPAK" -u -t "$WORK/alt" inst.run 2> /dev/null
    [ "$(cat alt/app/where)" = "$WORK" ]
}
