#!/usr/bin/env bats
# What the build refuses before it writes a byte, how the program finds its
# own file and the archives it is given, and --help and --version.

load helpers

build_usage() {
    printf "Version: @(#) sxpak 1.2    5/17/2001 \nUsage: %s [-huclva] [-p sxpak_path] [-C 'comment'] [-f 'extract_shell_cmds'] [-r 'run_program_after_extraction'] [-V 'filesystem'] [-S 'fssub'] <files...>\n" "$1"
}

long_options() {
    printf '    --check: %s\n    --no-check: %s\n' "check the archive's data and exit: nothing is unpacked or run" \
        'unpack without checking the data first'
    printf '    --help: show this help and exit\n    --version: show the version and exit\n'
}

# Runs a command line in a pseudo-terminal; $output is what the terminal showed.
in_terminal() {
    need script bsdutils
    run script -qec "$1" /dev/null
}

# The first bytes of FILE are the program's own file.
starts_with_sxpak() {
    cmp -n "$(stat -c %s "$SXPAK")" "$SXPAK" "$1"
}

@test "a first file's name or a -V/-S value that would read back as other features is refused" {
    mkdir sub
    for name in 'report,final.txt' 'pkg,PATH=.,v1.tar' 'VFYFS=backup.tar' 'FSSUB=x' 'NAME=x' \
                'NOCOMPR=x' 'a-VFYFS=b' 'a,'; do
        printf 'data' > "sub/$name"
        for flags in "" "-a"; do
            run --separate-stderr "$SXPAK" $flags "sub/$name" other
            [ "$status" -eq 1 ] && [ -z "$output" ]
            [[ "$stderr" == "$SXPAK: the first file's name must not contain "*": $name" ]]
        done
    done
    printf 'data' > f
    for value in 'a,b' '/opt,NOCOMPR' '/x/FSSUB=y' '/x/NAME=y'; do
        for option in -V -S; do
            run --separate-stderr "$SXPAK" -a -V /opt -S tools "$option" "$value" f
            [ "$status" -eq 1 ] && [ -z "$output" ]
            [[ "$stderr" == "$SXPAK: the value of $option must not contain "*": $value" ]]
        done
    done
    # Only the last component is stored: a comma in a directory is harmless,
    # and so are the keywords without '='.
    mkdir 'a,b' && printf 'x' > 'a,b/NOCOMPR-NAME.txt'
    "$SXPAK" -a 'a,b/NOCOMPR-NAME.txt' > out.run
    grep -qa "NOCOMPR,$(rawcheck 'a,b/NOCOMPR-NAME.txt'),NAME=NOCOMPR-NAME.txt" out.run
}

@test "the raw-payload keyword in a first file's name or a -V/-S value needs -a; older archives still unpack" {
    mkdir sub && printf 'data' > sub/NOCOMPR.txt && printf 'data' > f
    for args in "sub/NOCOMPR.txt f|NOCOMPR.txt: a first file whose name" \
                "-V /x/NOCOMPR -S ab f|/x/NOCOMPR: a -V or -S value" "f -S xNOCOMPRx -V /x|xNOCOMPRx: a -V or -S value"; do
        run --separate-stderr "$SXPAK" ${args%%|*}
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [[ "$stderr" == "$SXPAK: ${args#*|}"*"rename"*"or use -a"* || "$stderr" == "$SXPAK: ${args#*|}"*"another name, or use -a"* ]]
        # With -a the payload is raw by request, wherever -a stands.
        run --separate-stderr "$SXPAK" ${args%%|*} -a
        [ "$status" -eq 0 ] && [ -z "$(grep -v -e 'without an extract command' -e 'To keep them apart' <<< "$stderr")" ]
    done
    # An archive built before the refusal unpacks as it always has.
    { cat "$SXPAK"; header 'NAME=NOCOMPR.txt' '' '' ''; printf 'data'; } > old.run
    chmod +x old.run && mkdir out && cd out
    run --separate-stderr ../old.run
    [ "$status" -eq 0 ] && [ "$(cat NOCOMPR.txt)" = "data" ]
}

@test "a refused name, and an archive's comment in its usage, show control bytes escaped" {
    name=$(printf 'x,\033[2Ky')
    printf 'data' > "$name"
    run --separate-stderr "$SXPAK" "$name"
    [ "$status" -eq 1 ] && [ -z "$output" ]
    [ "$stderr" = "$SXPAK: the first file's name must not contain a comma: x,\\033[2Ky" ]
    printf 'data' > f && "$SXPAK" -a -C "$(printf 'Safe\r\033[2KEvil')" f > a.run && chmod +x a.run
    for option in -h --help; do
        run --separate-stderr ./a.run $option
        [[ "$stderr$output" == *'Safe\r\033[2KEvil'* ]]
    done
}

@test "-V needs -S with a name of at least 2 characters" {
    printf 'data' > f
    for args in "-V /opt" "-V /opt -S x" "-V /opt -S ." "-S / -V /opt" "-S ab -S x"; do
        run --separate-stderr "$SXPAK" -a $args f
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [[ "$stderr" == *"-S"* ]]
    done
    run --separate-stderr "$SXPAK" -a -V /opt f
    [ "$stderr" = "$SXPAK: -V needs -S naming the sub-directory the archive unpacks into" ]
    # A run refuses a VFYFS of one character too, so the build does.
    for args in "-V / -S ab" "-V a -S ab" "-V /opt -V . -S ab"; do
        run --separate-stderr "$SXPAK" -a $args f
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [ "$stderr" = "$SXPAK: the directory given to -V must have at least 2 characters" ]
    done
    # -S names one directory: no '/', no "..", whichever order the options come in.
    for args in "-V /opt -S a/b" "-S /ab -V /opt" "-S ab/ -V /opt" "-V /opt -S .."; do
        run --separate-stderr "$SXPAK" -a $args f
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [ "$stderr" = "$SXPAK: the name given to -S must be a single directory name without '/'" ]
    done
    "$SXPAK" -a -V /opt -S ab f > out.run
    grep -qa "NOCOMPR,VFYFS=/opt,FSSUB=ab,$(rawcheck f),NAME=f" out.run
    # An archive run ignores building options, so they are not checked there.
    chmod +x out.run
    run --separate-stderr "$SXPAK" -u -x -V /opt out.run
    [ "$status" -eq 0 ] && [ "$output" = "data" ]
}

@test "a build that cannot have the compressor's memory writes nothing" {
    head -c 300000 /dev/urandom > data.bin
    # Level 9 needs little beyond the program; level 12 far more.
    (ulimit -v 20000 && "$SXPAK" -L 9 data.bin > small.run) 2> /dev/null ||
        skip "this build needs more than 20 MB of address space"
    for args in "-L 12 data.bin" "-L 12 -j 1 -f cat data.bin data.bin" "-L 11 -j 2 -f cat data.bin data.bin"; do
        run --separate-stderr bash -c "ulimit -v 20000 && exec \"\$0\" $args > out.run" "$SXPAK"
        [ "$status" -eq 1 ]
        [ "$stderr" = "$SXPAK: out of memory" ]
        [ ! -s out.run ]
    done
}

@test "an operand that is the standard output is refused and nothing is appended" {
    printf 'data' > f && printf 'other' > g
    for operands in "f" "g f" "./f"; do
        run --separate-stderr sh -c "'$SXPAK' -a $operands >> f"
        [ "$status" -eq 1 ]
        [[ "$stderr" == *": input file is the output file" ]]
        [ "$(cat f)" = "data" ]
    done
    ln f hard
    run --separate-stderr sh -c "'$SXPAK' hard >> f"
    [ "$status" -eq 1 ] && [ "$stderr" = "$SXPAK: hard: input file is the output file" ]
    [ "$(cat f)" = "data" ]
    # Devices such as /dev/null are no file to grow.
    run --separate-stderr sh -c "'$SXPAK' -a /dev/null > /dev/null"
    [ "$status" -eq 0 ]
}

@test "an archive or a preamble that is the standard output is refused and left as it was" {
    printf 'data' > f
    "$SXPAK" f > a.run && cp a.run copy.run
    cp "$SXPAK" pre && chmod +x pre
    for command in "-u -x a.run >> a.run" "-u -x a.run 1<> a.run" "-u -l a.run >> a.run" \
                   "-u -l copy.run a.run >> a.run"; do
        run --separate-stderr sh -c "'$SXPAK' $command"
        [ "$status" -eq 1 ]
        [ "$stderr" = "$SXPAK: a.run: input file is the output file" ]
        cmp a.run copy.run
    done
    run --separate-stderr sh -c "'$SXPAK' -a -p pre f >> pre"
    [ "$status" -eq 1 ] && [ "$stderr" = "$SXPAK: pre: input file is the output file" ]
    cmp pre "$SXPAK"
    # Truncated by the shell first: an empty image is no preamble either.
    run --separate-stderr sh -c "'$SXPAK' -a -p pre f > pre"
    [ "$status" -eq 1 ] && [ "$stderr" = "$SXPAK: pre: input file is the output file" ]
}

@test "a read error on an archive's preamble or header strings is reported as itself" {
    need strace strace
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    printf 'data' > f
    "$SXPAK" -r 'touch ran' -f 'cat > out' f > a.run
    cp "$SXPAK" pre
    # The reads that find the magic come first, then the one of the header
    # strings: the first and last of the search, and the header's.
    strace -qq -P "$WORK/a.run" -e trace=read -o trace "$SXPAK" -u -x a.run > /dev/null
    reads=$(grep -cE ', (8191|4096)\) += ' trace)
    [ "$reads" -gt 2 ]
    for when in 1 $((reads - 1)) "$reads"; do
        for mode in "-u -x" "-u" "-u -l"; do
            run --separate-stderr strace -qq -o /dev/null -P "$WORK/a.run" -e trace=read \
                -e inject=read:error=EIO:when="$when" "$SXPAK" $mode a.run
            [ "$status" -eq 1 ]
            [[ "$stderr" =~ a\.run:\ (I/O|Input/output)\ error$ ]]
            [[ "$stderr" != *"magic"* ]]
            [ ! -e ran ] && [ ! -e out ]
        done
        run --separate-stderr strace -qq -o /dev/null -P "$WORK/pre" -e trace=read \
            -e inject=read:error=EIO:when="$when" "$SXPAK" -a -p pre f
        [ "$status" -eq 1 ] && [[ "$stderr" =~ ^pre:\ (I/O|Input/output)\ error$ ]]
    done
}

@test "a build or a payload on a terminal is refused; redirected, it goes ahead" {
    printf 'data' > f
    "$SXPAK" -a f > a.run
    for case in "f|an archive" "-a -C c f|an archive" "-u -x a.run|the payload" "a.run -x -n -u|the payload"; do
        in_terminal "'$SXPAK' ${case%%|*}"
        [ "$status" -eq 1 ]
        [[ "$output" == "$SXPAK: refusing to write ${case#*|} to a terminal; redirect standard output to a file"* ]]
        [[ "$output" != *"sxpak+magik"* ]]
    done
    in_terminal "'$SXPAK' -a f > b.run"
    [ "$status" -eq 0 ] && cmp a.run b.run
    in_terminal "'$SXPAK' -u -x a.run > payload"
    [ "$status" -eq 0 ] && [ "$(cat payload)" = "data" ]
    # The listing is text for the terminal.
    in_terminal "'$SXPAK' -u -l a.run"
    [ "$status" -eq 0 ] && [[ "$output" == *"Comment: Self-Extracting archive file"* ]]
}

@test "-p takes an executable, and an archive given to it contributes only its preamble" {
    printf 'data' > f && printf 'tar' > app.tar && mkdir dir
    for preamble in app.tar ./app.tar dir; do
        run --separate-stderr "$SXPAK" -a -p "$preamble" f
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [ "$stderr" = "$preamble: not an executable file, so it cannot be the preamble" ]
    done
    printf 'OLD PAYLOAD' > old
    "$SXPAK" -a -C old old > old.run && chmod +x old.run
    "$SXPAK" -a -C new -p ./old.run f > new.run
    [ "$(magic_offsets new.run)" = "$(stat -c %s "$SXPAK")" ]
    starts_with_sxpak new.run
    ! grep -qa 'OLD PAYLOAD' new.run
    run --separate-stderr "$SXPAK" -u -x new.run
    [ "$status" -eq 0 ] && [ "$output" = "data" ]
    # A compressed archive as preamble, found without a slash in the current directory.
    "$SXPAK" old > oldz.run && chmod +x oldz.run
    "$SXPAK" -a -p oldz.run f > new2.run
    [ "$(magic_offsets new2.run)" = "$(stat -c %s "$SXPAK")" ]
}

@test "the program's own file is never taken from the current directory" {
    printf 'data' > f
    mkdir bin && cp "$SXPAK" bin/sxpak
    # Planted: an archive, any other executable, a directory.
    printf 'planted' > p && "$SXPAK" -a -r 'touch PWNED' p > planted.run && chmod +x planted.run
    printf '#!/bin/sh\necho planted\n' > script && chmod +x script
    for plant in planted.run script dir; do
        rm -rf sxpak
        if [ "$plant" = dir ]; then mkdir sxpak; else cp "$plant" sxpak; fi
        env PATH="$WORK/bin:/usr/bin:/bin" sxpak -a f > out.run
        cmp -n "$(stat -c %s bin/sxpak)" bin/sxpak out.run
        [ "$(magic_offsets out.run)" = "$(stat -c %s bin/sxpak)" ]
        [ ! -e PWNED ]
    done
}

@test "archives named after -u and -l are paths, never looked up on PATH" {
    printf 'mine' > mine && printf 'theirs' > theirs
    mkdir bin
    "$SXPAK" -a -C 'on PATH' -r 'touch PWNED' theirs > bin/setup.run && chmod +x bin/setup.run
    "$SXPAK" -a -C 'here' mine > setup.run   # not executable
    for args in "-u -x" "-u -l" "-l -u"; do
        run --separate-stderr env PATH="$WORK/bin:/usr/bin:/bin" "$SXPAK" $args setup.run
        [ "$status" -eq 0 ]
        [[ "$output" == "mine" || "$output" == *"Comment: here"* ]]
    done
    rm setup.run
    for args in "-u -x" "-u -l" "-u" "-u -n"; do
        run --separate-stderr env PATH="$WORK/bin:/usr/bin:/bin" "$SXPAK" $args setup.run
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [ "$stderr" = "setup.run: No such file or directory" ]
    done
    [ ! -e PWNED ]
}

@test "a missing, unreadable or unseekable archive says so and exits 1" {
    mkfifo fifo && mkdir dir && printf 'data' > f
    "$SXPAK" -a f > locked.run && chmod 000 locked.run
    for args in "-u -x" "-u -l" "-u" "-l -u"; do
        run --separate-stderr "$SXPAK" $args missing.run
        [ "$status" -eq 1 ] && [ "$stderr" = "missing.run: No such file or directory" ]
        run --separate-stderr "$SXPAK" $args dir
        [ "$status" -eq 1 ] && [ "$stderr" = "dir: Is a directory" ]
        # A FIFO without a writer must not hang the program.
        run --separate-stderr timeout 10 "$SXPAK" $args fifo
        [ "$status" -eq 1 ]
        [ "$stderr" = "fifo: not a regular file; an archive cannot be read from a pipe or device" ]
        run --separate-stderr sh -c "'$SXPAK' $args /dev/stdin < f"
        [ "$status" -eq 1 ] && [[ "$stderr" == "/dev/stdin: "* ]]
        if [ "$(id -u)" -ne 0 ]; then
            run --separate-stderr "$SXPAK" $args locked.run
            [ "$status" -eq 1 ] && [ "$stderr" = "locked.run: Permission denied" ]
        fi
    done
    run --separate-stderr sh -c "printf data | '$SXPAK' -u -x /dev/stdin"
    [ "$status" -eq 1 ]
    [ "$stderr" = "/dev/stdin: not a regular file; an archive cannot be read from a pipe or device" ]
}

@test "--help and --version print on standard output and exit 0, in both roles" {
    version=$(sed -n 's/^project(sxpak VERSION \([0-9.]*\).*/\1/p' "$SXPAK_SOURCE_DIR/CMakeLists.txt")
    [ -n "$version" ]
    for args in "--version" "-a --version" "-C x --version" "--version --help"; do
        run --separate-stderr "$SXPAK" $args
        [ "$status" -eq 0 ] && [ -z "$stderr" ]
        [ "$output" = "$(printf 'Version: @(#) sxpak 1.2    5/17/2001 \nsxpak %s' "$version")" ]
    done
    for args in "--help" "-a --help" "-V /opt --help" "--help --version" "f --help"; do
        run --separate-stderr "$SXPAK" $args
        [ "$status" -eq 0 ] && [ -z "$stderr" ]
        [[ "$output" == "$(build_usage "$SXPAK")"* ]]
        [[ "$output" == *"$(long_options)" ]]
    done
    # The build help describes every option in one line each.
    for letter in h u c l n v t x a p C f r V S; do
        [ "$(printf '%s\n' "$output" | grep -c "^    -$letter[ :]")" -eq 1 ] || { echo "-$letter"; false; }
    done

    printf 'data' > f
    "$SXPAK" -a -C 'My tools' -r 'touch RAN' f > a.run && chmod +x a.run && rm f
    run --separate-stderr "$SXPAK" -h
    build_h=$stderr
    run --separate-stderr ./a.run -h
    archive_h=$stderr
    for command in "./a.run --help" "./a.run -n --help" "$SXPAK -u --help a.run"; do
        run --separate-stderr $command
        [ "$status" -eq 0 ] && [ -z "$stderr" ]
        expected=$archive_h
        [[ "$command" == "$SXPAK"* ]] && expected=$(printf '%s' "$archive_h" | sed "s|Usage: ./a.run|Usage: $SXPAK|;s|My tools|Self-Extracting archive file|")
        [ "$output" = "$(printf '%s\n' "$expected"; long_options)" ]
    done
    run --separate-stderr ./a.run --version
    [ "$status" -eq 0 ] && [[ "$output" == *"sxpak $version" ]]
    [ ! -e f ] && [ ! -e RAN ]
    # -h is unchanged.
    [[ "$build_h" == "$(build_usage "$SXPAK")" ]]
}

@test "--help as an option argument or an operand is none, and other long options are refused" {
    printf 'data' > f && printf 'h' > ./--help
    "$SXPAK" -a -C --help f > out.run
    { cat "$SXPAK"; header "NOCOMPR,$(rawcheck f),NAME=f" '--help' '' ''; printf 'data'; } > expected
    cmp out.run expected
    "$SXPAK" -a f -- --help > out2.run
    [ "$(tail -c 5 out2.run)" = "datah" ]
    for option in --verbose --helpx --vers --help=1; do
        run --separate-stderr "$SXPAK" "$option"
        [ "$status" -eq 1 ] && [ -z "$output" ]
        [[ "$stderr" == *"$(build_usage "$SXPAK")" ]]
    done
}

@test "several files without an extract command: a warning that they become one file; none with one" {
    printf 'a\n' > one.txt && printf 'b\n' > two.txt
    warning="$SXPAK: warning: without an extract command the 2 files will be unpacked as one file, one.txt."$'\n'"To keep them apart, pack them with tar and build with -f 'tar xf -'."
    for args in "one.txt two.txt" "one.txt -a two.txt" "-C c one.txt two.txt -r true"; do
        run --separate-stderr bash -c '"$SXPAK" "$@" > two.run' sh $args
        [ "$status" -eq 0 ] && [ "$stderr" = "$warning" ]
        chmod +x two.run
        [ "$(./two.run -x 2> /dev/null)" = "$(cat one.txt two.txt)" ]
    done
    for args in "one.txt" "-f cat one.txt two.txt" "one.txt two.txt -f cat"; do
        run --separate-stderr bash -c '"$SXPAK" "$@" > two.run' sh $args
        [ "$status" -eq 0 ] && [ -z "$stderr" ]
    done
}
