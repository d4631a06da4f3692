#!/usr/bin/env bats
# The manual page: clean under the mdoc linter, and in step with the options
# the executable accepts.

bats_require_minimum_version 1.5.0
load need

setup() {
    : "${SXPAK_SOURCE_DIR:?SXPAK_SOURCE_DIR must name the source tree}"
    PAGE=$SXPAK_SOURCE_DIR/docs/sxpak.1
}

@test "mandoc -Tlint reports nothing for the manual page" {
    need mandoc mandoc
    run mandoc -Tlint "$PAGE"
    echo "$output"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "every option the executable accepts has an entry in the manual page" {
    : "${SXPAK:?SXPAK must name the built executable}"
    # The build help has one line for every option.
    run --separate-stderr "$SXPAK" --help
    [ "$status" -eq 0 ]
    letters=$(printf '%s\n' "$output" | sed -n 's/^    -\([A-Za-z]\)[ :,].*/\1/p')
    longs=$(printf '%s\n' "$output" | sed -n 's/^    \(-[A-Za-z], \)\{0,1\}--\([a-z-]*\).*/\2/p')
    [ "$(printf '%s\n' "$letters" | wc -l)" -ge 15 ]
    missing=""
    for letter in $letters; do
        grep -Eq "^\.It Fl $letter( |$)|^\.It Fl [A-Za-z] , Fl $letter( |$)" "$PAGE" || missing="$missing -$letter"
    done
    for name in $longs; do
        grep -Eq "^\.It Fl (. , Fl )?(\\\\)?-$name( |$)" "$PAGE" || missing="$missing --$name"
    done
    [ -z "$missing" ] || { echo "not documented:$missing"; false; }
}
