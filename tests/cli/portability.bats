#!/usr/bin/env bats
# Where archives run: the static executable, an archive in a chroot that holds
# only a static busybox, and an aarch64 archive under user-mode emulation.

load helpers

# The ELF checks an archive's preamble must pass: no program interpreter and
# no shared library, on the expected machine.
assert_static_elf() {  # file machine
    run readelf -hlW "$1"
    [ "$status" -eq 0 ]
    [[ "$output" == *"Machine:"*"$2"* ]]
    [[ "$output" != *"INTERP"* ]]
    [[ "$output" != *"Requesting program interpreter"* ]]
    run readelf -dW "$1"
    [[ "$output" != *"NEEDED"* ]]
}

# A small application: app.tar holding app/hello.txt and app/data.txt.
make_app() {
    mkdir -p app
    printf 'hello from the app\n' > app/hello.txt
    seq 1 5000 > app/data.txt
    tar cf app.tar app
    rm -rf app
}

@test "the executable has no program interpreter, no shared library, and is at most 192 KiB stripped" {
    need readelf binutils
    case ${SXPAK_LINK:-} in
        dynamic)
            # A build asked for with -DSXPAK_DYNAMIC=ON (or a sanitizer or
            # fuzz build) links the C library; nothing else may be needed.
            readelf -d "$SXPAK" | grep -q "libasan" && skip "a sanitizer build links its runtime"
            run sh -c "readelf -d '$SXPAK' | grep NEEDED"
            [ "$status" -eq 0 ]
            [ "$(echo "$output" | grep -c NEEDED)" -eq "$(echo "$output" | grep -c 'libc\.so')" ]
            return
            ;;
    esac
    assert_static_elf "$SXPAK" "X86-64"
    need strip binutils
    strip -o stripped "$SXPAK"
    size=$(stat -c %s stripped)
    [ "$size" -le $((192 * 1024)) ]
}

@test "the aarch64 preamble is a static aarch64 executable without glibc, at most 200 KiB stripped" {
    [ -n "${SXPAK_AARCH64:-}" ] || skip "this build has no aarch64 preamble (-DSXPAK_AARCH64=OFF)"
    need readelf binutils
    [ -x "$SXPAK_AARCH64" ]
    assert_static_elf "$SXPAK_AARCH64" "AArch64"
    # glibc's start files leave an ABI tag note, its start-up the tunables' name.
    run readelf -nW "$SXPAK_AARCH64"
    [[ "$output" != *"NT_GNU_ABI_TAG"* ]]
    ! grep -qa GLIBC_TUNABLES "$SXPAK_AARCH64"
    [ "$(stat -c %s "$SXPAK_AARCH64")" -le $((200 * 1024)) ]
}

# A chroot in root/ holding nothing but a static busybox (sh, tar, cat, ls)
# and a scratch root/work; sets enter to the command that enters it.
make_busybox_root() {
    need busybox busybox-static
    busybox=$(command -v busybox)
    readelf -lW "$busybox" | grep -q INTERP && skip "$busybox is not static (Debian package busybox-static)"
    if [ "$(id -u)" -eq 0 ]; then
        enter=(chroot)
    elif unshare -r true 2> /dev/null; then
        enter=(unshare -r chroot)
    else
        skip "chroot needs root or user namespaces"
    fi
    mkdir -p root/bin root/work
    cp "$busybox" root/bin/busybox
    for applet in sh tar cat ls; do ln -s busybox "root/bin/$applet"; done
    [ "$(find root -type f | wc -l)" -eq 1 ]   # nothing but busybox
}

@test "in a chroot holding only a static busybox an archive unpacks, runs its command and lists itself" {
    [ "${SXPAK_LINK:-}" != dynamic ] || skip "a dynamic executable needs the C library the chroot lacks"
    make_busybox_root

    make_app
    "$SXPAK" -C 'Chroot app' -f 'tar xf -' -r 'cat app/hello.txt > ran.txt' app.tar > root/work/app.run
    chmod +x root/work/app.run

    run --separate-stderr "${enter[@]}" root /bin/sh -c 'cd /work && ./app.run'
    [ "$status" -eq 0 ]
    [ "$(cat root/work/ran.txt)" = "hello from the app" ]
    seq 1 5000 | cmp - root/work/app/data.txt

    run --separate-stderr "${enter[@]}" root /bin/sh -c 'cd /work && ./app.run -l'
    [ "$status" -eq 0 ]
    [[ "$output" == *"Comment: Chroot app"* ]]
    [[ "$output" == *" app.tar" ]]
}

@test "an aarch64 archive built on this host unpacks, runs its command and lists itself under qemu" {
    [ -n "${SXPAK_AARCH64:-}" ] || skip "this build has no aarch64 preamble (-DSXPAK_AARCH64=OFF)"
    need qemu-aarch64-static qemu-user-static
    make_app
    "$SXPAK" -p "$SXPAK_AARCH64" -C 'Arm app' -f 'tar xf -' -r 'cat app/hello.txt > ran.txt' app.tar > arm.run
    chmod +x arm.run
    [ "$(magic_offsets arm.run)" = "$(stat -c %s "$SXPAK_AARCH64")" ]

    # The payload is the host's work: the same bytes as in a native archive.
    "$SXPAK" -C 'Arm app' -f 'tar xf -' -r 'cat app/hello.txt > ran.txt' app.tar > native.run
    cmp <(tail -c +$(($(stat -c %s "$SXPAK_AARCH64") + 1)) arm.run) \
        <(tail -c +$(($(stat -c %s "$SXPAK") + 1)) native.run)

    mkdir out
    cd out
    run --separate-stderr qemu-aarch64-static ../arm.run
    [ "$status" -eq 0 ]
    [ "$(cat ran.txt)" = "hello from the app" ]
    seq 1 5000 | cmp - app/data.txt

    run --separate-stderr qemu-aarch64-static ../arm.run -l
    [ "$status" -eq 0 ]
    [[ "$output" == *"Comment: Arm app"* ]]
    [[ "$output" == *" app.tar" ]]
}

@test "in a busybox chroot under qemu an aarch64 archive unpacks what the native one does, from the same header and payload" {
    [ -n "${SXPAK_AARCH64:-}" ] || skip "this build has no aarch64 preamble (-DSXPAK_AARCH64=OFF)"
    [ "${SXPAK_LINK:-}" != dynamic ] || skip "a dynamic executable needs the C library the chroot lacks"
    need qemu-aarch64-static qemu-user-static
    qemu=$(command -v qemu-aarch64-static)
    readelf -lW "$qemu" | grep -q INTERP && skip "$qemu is not static"
    make_busybox_root
    cp "$qemu" root/bin/qemu-aarch64-static

    # Text and binary, several blocks long: the aarch64 decoder, byte copy
    # and CRC run on more than one block.
    mkdir -p app/bin
    printf 'hello from the app\n' > app/hello.txt
    seq 1 60000 > app/data.txt
    cp "$SXPAK" app/bin/tool
    cp "$SXPAK_AARCH64" app/bin/tool-arm
    tar cf app.tar app
    options=(-C 'Arm app' -f 'tar xf -' -r 'cat app/hello.txt > ran.txt')
    "$SXPAK" -p "$SXPAK_AARCH64" "${options[@]}" app.tar > root/work/arm.run
    "$SXPAK" "${options[@]}" app.tar > root/work/native.run
    chmod +x root/work/arm.run root/work/native.run
    cmp <(tail -c +$(($(stat -c %s "$SXPAK_AARCH64") + 1)) root/work/arm.run) \
        <(tail -c +$(($(stat -c %s "$SXPAK") + 1)) root/work/native.run)
    cmp <(head -c "$(stat -c %s "$SXPAK_AARCH64")" root/work/arm.run) "$SXPAK_AARCH64"

    mkdir root/work/arm root/work/native
    run --separate-stderr "${enter[@]}" root /bin/sh -c 'cd /work/native && ../native.run'
    [ "$status" -eq 0 ]
    run --separate-stderr "${enter[@]}" root /bin/sh -c 'cd /work/arm && /bin/qemu-aarch64-static ../arm.run'
    [ "$status" -eq 0 ]
    [ "$(cat root/work/arm/ran.txt)" = "hello from the app" ]
    diff -r root/work/native root/work/arm
    diff -r app root/work/arm/app

    run --separate-stderr "${enter[@]}" root /bin/sh -c 'cd /work && /bin/qemu-aarch64-static ./arm.run -l'
    [ "$status" -eq 0 ]
    [[ "$output" == *"Comment: Arm app"* ]]
    [[ "$output" == *" app.tar" ]]
}
