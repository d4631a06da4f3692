#!/usr/bin/env bats
# The manual page: clean under the mdoc linter, in step with the options the
# executable accepts, and short; the README short too.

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

# The options the executable accepts, from the build help, which has one
# line for every option: $letters, $longs, and $only_longs, those without a
# letter.
accepted_options() {
    : "${SXPAK:?SXPAK must name the built executable}"
    run --separate-stderr "$SXPAK" --help
    [ "$status" -eq 0 ]
    letters=$(printf '%s\n' "$output" | sed -n 's/^    -\([A-Za-z]\)[ :,].*/\1/p')
    longs=$(printf '%s\n' "$output" | sed -n 's/^    \(-[A-Za-z], \)\{0,1\}--\([a-z-]*\).*/\2/p')
    [ "$(printf '%s\n' "$letters" | wc -l)" -ge 15 ]
    only_longs=$(printf '%s\n' "$output" | sed -n 's/^    --\([a-z-]*\).*/\1/p')
    [ -n "$only_longs" ]
}

@test "every option the executable accepts has an entry in the manual page" {
    accepted_options
    missing=""
    for letter in $letters; do
        grep -Eq "^\.It Fl $letter( |$)|^\.It Fl [A-Za-z] , Fl $letter( |$)" "$PAGE" || missing="$missing -$letter"
    done
    for name in $longs; do
        grep -Eq "^\.It Fl (. , Fl )?(\\\\)?-$name( |$)" "$PAGE" || missing="$missing --$name"
    done
    [ -z "$missing" ] || { echo "not documented:$missing"; false; }
}

@test "the SYNOPSIS names every option the executable accepts" {
    accepted_options
    synopsis=$(sed -n '/^\.Sh SYNOPSIS/,/^\.Sh DESCRIPTION/p' "$PAGE")
    missing=""
    for letter in $letters; do
        grep -Eq "Fl [A-Za-z]*$letter[A-Za-z]*( |$)" <<< "$synopsis" || missing="$missing -$letter"
    done
    for name in $only_longs; do
        grep -Eq "Fl (.* )?\\\\-$name( |$)" <<< "$synopsis" || missing="$missing --$name"
    done
    [ -z "$missing" ] || { echo "not in the SYNOPSIS:$missing"; false; }
}

# A limit the project sets so that both documents can be read through.
at_most_lines() {
    local lines
    lines=$(wc -l < "$2")
    [ "$lines" -le "$1" ] || { echo "$2: $lines lines, more than $1"; false; }
}

@test "the manual page has at most 500 lines and the README at most 150" {
    at_most_lines 500 "$PAGE"
    at_most_lines 150 "$SXPAK_SOURCE_DIR/README.md"
}
