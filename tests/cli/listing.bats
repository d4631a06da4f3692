#!/usr/bin/env bats
# The listing of -l: header strings and the statistics line.

load helpers

# The ratio column as the listing computes it: tenths of a percent.
ratio() {  # numerator denominator
    local r
    if [ "$2" -eq 0 ]; then r=0
    elif [ "$2" -le 2147482 ]; then r=$(( $1 * 1000 / $2 ))
    else r=$(( $1 / ($2 / 1000) )); fi
    if [ "$r" -lt 0 ]; then printf -- '-%2d.%1d%%' $(( -r / 10 )) $(( -r % 10 ))
    else printf ' %2d.%1d%%' $(( r / 10 )) $(( r % 10 )); fi
}

@test "a compressed archive lists its strings and one statistics line" {
    head -c 50000 /dev/urandom | od -An -x > data.txt
    printf 'second\n' > more.txt
    compressed_archive inst.run 'NAME=data.txt,VFYFS=/opt,FSSUB=app' 'My app 1.0' './install.sh' '' data.txt more.txt
    pre=$(stat -c %s "$SXPAK")
    hsize=$(header 'NAME=data.txt,VFYFS=/opt,FSSUB=app' 'My app 1.0' './install.sh' '' | wc -c)
    compressed=$(( $(stat -c %s inst.run) - pre - hsize ))
    uncompressed=$(stat -c %s more.txt)   # zlib writes per-member sizes: the last member's
    header_length=$(( 10 + 9 + 8 ))
    expected=$(printf 'Feature: NAME=data.txt,VFYFS=/opt,FSSUB=app\nComment: My app 1.0\n    Run: ./install.sh\nExtract: cat > %%p/%%o\n'
               printf 'compressed  uncompr. ratio uncompressed_name\n'
               printf '%9d %9d %s data.txt' "$compressed" "$uncompressed" "$(ratio $(( uncompressed - (compressed - header_length) )) "$uncompressed")")
    for way in "$SXPAK -l inst.run" "./inst.run -l" "$SXPAK -u -l inst.run"; do
        run --separate-stderr $way
        [ "$status" -eq 0 ]
        [ "$output" = "$expected" ]
        [ -z "$stderr" ]
    done
}

@test "verbose listing adds method, CRC and date; the heading comes once per run" {
    printf 'hello, hello, hello\n' > a.txt
    compressed_archive one.run 'NAME=a.txt' 'c' '' 'tar xf -' a.txt
    compressed_archive two.run 'NAME=a.txt' 'c' '' '' a.txt
    crc=$(tail -c 8 one.run | od -An -tx4 -N4 | tr -d ' ')
    run --separate-stderr env TZ=UTC "$SXPAK" -v -l one.run two.run
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep -c '^method  crc     date  time  compressed  uncompr. ratio uncompressed_name$')" -eq 1 ]
    [ "$(echo "$output" | grep -c "^defla $crc Jan  1 00:00 ")" -eq 2 ]
    [ "$(echo "$output" | grep -c ' a.txt$')" -eq 2 ]
    echo "$output" | grep -qx 'Extract: tar xf -'
}

@test "raw archives show no statistics and do not use up the heading" {
    printf 'x' > x.txt
    "$SXPAK" -a -C raw x.txt > raw.run
    compressed_archive comp.run 'NAME=x.txt' 'c' '' '' x.txt
    run --separate-stderr "$SXPAK" -l raw.run comp.run
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | head -6)" = "$(printf 'raw.run:\nFeature: NOCOMPR,%s,NAME=x.txt\nComment: raw\n    Run: \nExtract: cat > %%p/%%o\nStatistics unavailable because data was not compressed' "$(rawcheck x.txt)")" ]
    echo "$output" | grep -qx 'compressed  uncompr. ratio uncompressed_name'
}

@test "listing failures set status 1 and go on with the next archive" {
    printf 'x' > x.txt
    compressed_archive good.run 'NAME=x.txt' 'c' '' '' x.txt
    { cat "$SXPAK"; header 'NAME=x' 'c' '' ''; printf 'PK'; } > bad.run
    run --separate-stderr "$SXPAK" -l x.txt bad.run good.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "$(printf 'x.txt: unable to find preamble magic value\n%s: can only handle GZIP compression method' "$SXPAK")" ]
    echo "$output" | grep -q ' x.txt$'
    # Without operands and outside an archive the program lists itself.
    run --separate-stderr "$SXPAK" -l
    [ "$status" -eq 1 ] && [ "$stderr" = "$SXPAK: unable to find preamble magic value" ]
}

@test "several archives: each block starts with its path, and no date or name carries over" {
    printf 'aaaa\n' > a.txt
    zmember a.txt < a.txt > a.gz
    # MTIME 1000000000: Sep  9 01:46 UTC.
    printf '\x00\xca\x9a\x3b' | dd of=a.gz bs=1 seek=4 conv=notrunc status=none
    { cat "$SXPAK"; header 'NAME=a.txt' 'first' '' ''; cat a.gz; } > a.run
    { cat "$SXPAK"; header 'NAME=b' 'second' '' ''; zmember - < a.txt; } > b.run
    run --separate-stderr env TZ=UTC "$SXPAK" -v -l a.run a.txt b.run
    [ "$status" -eq 1 ]
    [ "$stderr" = "a.txt: unable to find preamble magic value" ]
    blocks=$(echo "$output" | grep -v '^defla ' | grep -v '^method ')
    [ "$blocks" = "$(printf 'a.run:\nFeature: NAME=a.txt\nComment: first\n    Run: \nExtract: cat > %%p/%%o\n\nb.run:\nFeature: NAME=b\nComment: second\n    Run: \nExtract: cat > %%p/%%o')" ]
    echo "$output" | grep -q '^defla [0-9a-f]\{8\} Sep  9 01:46 .* a\.txt$'
    echo "$output" | grep -q '^defla [0-9a-f]\{8\} Jan  1 00:00 .* stdout$'
    # One archive: no path line, as before.
    run --separate-stderr "$SXPAK" -l b.run
    [ "${lines[0]}" = "Feature: NAME=b" ]
}

@test "control bytes of header strings and stored names are shown as escapes" {
    printf 'data\n' > d.txt
    # printf format of the hostile text | how the listing shows it
    local cases=(
        '\r    Run: ls|\r    Run: ls'
        '\033[2Khidden|\033[2Khidden'
        'rm -rf ~\b\b\b\b\b\b\bls     |rm -rf ~\010\010\010\010\010\010\010ls     '
        'a\nExtract: tar xf -|a\nExtract: tar xf -'
        'tab\there\177|tab\there\177'
        # C1 controls: CSI as one byte, and CSI and NEL in UTF-8.
        '\2332K\233Arm -rf ~|\2332K\233Arm -rf ~'
        '\302\2332Kx\302\205y|\302\2332Kx\302\205y'
    )
    for case in "${cases[@]}"; do
        local text shown
        text=$(printf "${case%%|*}")
        shown=${case#*|}
        { cat "$SXPAK"; header "NAME=$text" "$text" "$text" "$text"; zmember "$text" < d.txt; } > h.run
        run --separate-stderr "$SXPAK" -u -l h.run
        [ "$status" -eq 0 ]
        [ "${lines[0]}" = "Feature: NAME=$shown" ]
        [ "${lines[1]}" = "Comment: $shown" ]
        [ "${lines[2]}" = "    Run: $shown" ]
        [ "${lines[3]}" = "Extract: $shown" ]
        [[ "${lines[5]}" == *" $shown" ]]
        # Nothing but printable text and line ends reaches the terminal.
        [ "$("$SXPAK" -u -l h.run | LC_ALL=C tr -d '\n -~' | wc -c)" -eq 0 ]
    done
}

@test "a truncated payload is refused, not listed with a made-up ratio" {
    seq 1 3000 > x.txt
    zmember x.txt < x.txt > member.gz   # header: 10 bytes and "x.txt\0"
    # An empty member whose trailer claims 1 MiB: it needs 16 + 8 + 1017 bytes.
    { head -c 16 member.gz; printf '\x03\x00\x00\x00\x00\x00\x00\x00\x10\x00'; } > claims.gz
    compressed_archive good.run 'NAME=x.txt' 'c' '' '' x.txt
    # payload bytes kept | bytes needed at least
    local cases=('0|11' '1|12' '12|23' '16|26' '25|26' 'claims|1041')
    for case in "${cases[@]}"; do
        local keep=${case%|*} needed=${case#*|} length
        {
            cat "$SXPAK"; header 'NAME=x.txt' 'c' '' ''
            if [ "$keep" = claims ]; then cat claims.gz; else head -c "$keep" member.gz; fi
        } > cut.run
        length=$(( $(stat -c %s cut.run) - $(stat -c %s good.run) + $(stat -c %s member.gz) ))
        run --separate-stderr "$SXPAK" -l cut.run good.run
        [ "$status" -eq 1 ]
        [ "$stderr" = "cut.run: the archive looks truncated or damaged: payload of $length bytes, at least $needed needed" ]
        # Nothing of the bad archive is printed; the good one is listed in full.
        [ "${lines[0]}" = "good.run:" ]
        [[ "${lines[6]}" == *" x.txt" ]]
    done
}

@test "a listing that cannot be written exits 1" {
    printf 'x' > x.txt
    compressed_archive good.run 'NAME=x.txt' 'c' '' '' x.txt
    run --separate-stderr bash -c '"$SXPAK" -l good.run > /dev/full'
    [ "$status" -eq 1 ]
    [ "$stderr" = "$SXPAK: stdout: No space left on device" ]
    run --separate-stderr bash -c '"$SXPAK" -l good.run good.run >&-'
    [ "$status" -eq 1 ]
    [ "$stderr" = "$SXPAK: stdout: Bad file descriptor" ]
}

# One verbose member line: zmember NAME FILE wrote member.gz from FILE.
member_line() {  # GZ FILE NAME
    local size crc length deflate
    size=$(stat -c %s "$1")
    length=$(stat -c %s "$2")
    crc=$(tail -c 8 "$1" | od -An -tx4 -N4 | tr -d ' ')
    deflate=$(( size - 10 - ${#3} - 1 - 8 ))
    printf 'defla %s Jan  1 00:00 %9d %9d %s %s\n' "$crc" "$size" "$length" "$(ratio $(( length - deflate )) "$length")" "$3"
}

@test "-l -v lists every member and a total line; plain -l and a one-file archive are as before" {
    seq 1 20000 > numbers.txt
    printf 'readme\n' > README
    head -c 5000 /dev/urandom > data.bin
    local expected="" total_c=0 total_u=0 total_d=0
    for file in numbers.txt README data.bin; do
        zmember "$file" < "$file" > "$file.gz"
        expected+=$(member_line "$file.gz" "$file" "$file")$'\n'
        total_c=$(( total_c + $(stat -c %s "$file.gz") ))
        total_u=$(( total_u + $(stat -c %s "$file") ))
        total_d=$(( total_d + $(stat -c %s "$file.gz") - 10 - ${#file} - 1 - 8 ))
    done
    expected+=$(printf '%28s%9d %9d %s (totals)' '' "$total_c" "$total_u" "$(ratio $(( total_u - total_d )) "$total_u")")
    compressed_archive three.run 'NAME=numbers.txt' 'c' '' '' numbers.txt README data.bin
    for way in "$SXPAK -l -v three.run" "$SXPAK three.run -v -l" "./three.run -l -v" "$SXPAK -u three.run -lv"; do
        run --separate-stderr env TZ=UTC $way
        [ "$status" -eq 0 ] && [ -z "$stderr" ]
        [ "$(echo "$output" | sed -n '5,$p')" = "method  crc     date  time  compressed  uncompr. ratio uncompressed_name"$'\n'"$expected" ]
    done
    # Plain -l: the one line from the trailer.
    run --separate-stderr "$SXPAK" -l three.run
    [ "$status" -eq 0 ] && [ "${#lines[@]}" -eq 6 ] && [[ "${lines[5]}" == *" numbers.txt" ]]

    # One member: the one line of before, and no total line.
    compressed_archive one.run 'NAME=README' 'c' '' '' README
    run --separate-stderr env TZ=UTC "$SXPAK" -l -v one.run
    [ "$status" -eq 0 ]
    [ "${lines[5]}" = "$(member_line README.gz README README)" ] && [ "${#lines[@]}" -eq 6 ]

    # sxpak's own build stores the running total: each member's own size is listed.
    "$SXPAK" -f 'tar xf -' numbers.txt README data.bin > own.run
    run --separate-stderr "$SXPAK" -l -v own.run
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | sed -n '6,8p' | awk '{ print $7, $NF }')" = "$(printf '108894 numbers.txt\n7 README\n5000 data.bin')" ]
    [ "$(echo "${lines[8]}" | awk '{ print $2, $NF }')" = "113901 (totals)" ]
}

@test "-l -v decodes every member: a damaged one, or a member cut out, is reported and not listed" {
    seq 1 20000 > numbers.txt
    printf 'readme\n' > README
    compressed_archive good.run 'NAME=numbers.txt' 'c' '' '' numbers.txt README numbers.txt
    # A byte flipped in the first member's data, and most of the first
    # member cut out; the trailer is intact, so plain -l cannot tell.
    cp good.run flipped.run
    size=$(stat -c %s good.run)
    member=$(zmember numbers.txt < numbers.txt | wc -c)
    middle=$(( size - 2 * member - $(zmember README < README | wc -c) + member / 2 ))
    corrupt_byte flipped.run $middle
    { head -c $middle good.run; tail -c $member good.run; } > cut.run
    for archive in flipped.run cut.run; do
        run --separate-stderr "$SXPAK" -l "$archive"
        [ "$status" -eq 0 ]
        run --separate-stderr "$SXPAK" -l -v "$archive" good.run
        echo "$archive: $stderr"
        [ "$status" -eq 1 ]
        [[ "$stderr" == "$SXPAK: $archive: "* ]]   # after an empty line
        # Nothing of it is listed, and the listing goes on with the next.
        [ "${lines[0]}" = "good.run:" ] && [[ "${lines[9]}" == *" (totals)" ]]
    done
}
