#!/usr/bin/env bats
# Every example of the README and of the manual page's EXAMPLES runs as
# written, in order, on small inputs, with "sxpak" the built executable;
# output shown in the manual must match (digits aside, as sizes vary).

load helpers

setup_examples() {
    : "${SXPAK_SOURCE_DIR:?SXPAK_SOURCE_DIR must name the source tree}"
    mkdir bin && ln -s "$SXPAK" bin/sxpak
    export PATH="$WORK/bin:$PATH"
    # Archives "from someone else": looking into them must not run them.
    mkdir other && printf 'other\n' > other/file && tar -cf other.tar -C other file
    "$SXPAK" -f 'touch extracted; tar xf -' -r 'touch ran' other.tar > their.run
    cp their.run other.run
}

# Runs one command of an example; $1 is the command, $2 the output shown.
run_example() {
    # Installed paths stand for the build's files.
    local command=${1//\/usr\/lib\/sxpak\/aarch64\/sxpak/${SXPAK_AARCH64:-$SXPAK}}
    run bash -c "$command"
    [ "$status" -eq 0 ] || { echo "failed ($status): $1"; echo "$output"; return 1; }
    [ -z "$2" ] && return 0
    local want got
    want=$(printf '%s\n' "$2" | sed -E 's/[0-9]+/N/g; s/ +/ /g; s/^ //')
    got=$(printf '%s\n' "$output" | sed -E 's/[0-9]+/N/g; s/ +/ /g; s/^ //')
    [ "$want" = "$got" ] || { echo "output of: $1"; diff <(echo "$want") <(echo "$got"); return 1; }
}

@test "the manual page's examples run as written" {
    setup_examples
    # The literal blocks of EXAMPLES, roff escapes undone; "$ " starts a
    # command, a trailing backslash continues it, other lines are its output.
    sed -n '/^\.Sh EXAMPLES/,/^\.Sh /p' "$SXPAK_SOURCE_DIR/docs/sxpak.1" |
        sed -n '/^\.Bd -literal/,/^\.Ed/p' | sed 's/\\e/\\/g; s/\\-/-/g; s/\\&//g' > examples
    [ -s examples ]
    local command="" shown="" continued=false count=0
    flush() {
        [ -n "$command" ] || return 0
        # A file shown with cat is the example's input: it is made first.
        if [[ "$command" =~ ^cat\ ([^ ]+)$ ]]; then
            mkdir -p "$(dirname "${BASH_REMATCH[1]}")"
            printf '%s\n' "$shown" > "${BASH_REMATCH[1]}"
        fi
        run_example "$command" "$shown"
        count=$((count + 1))
        command="" shown=""
    }
    while IFS= read -r line; do
        if $continued; then
            command+=$'\n'"$line"
        elif [[ "$line" == '$ '* ]]; then
            flush
            command=${line#\$ }
        elif [[ "$line" == .Bd* || "$line" == .Ed* ]]; then
            flush
        else
            shown+="${shown:+$'\n'}$line"
        fi
        continued=false
        [[ "$line" == *\\ ]] && continued=true
    done < examples
    flush
    [ "$count" -gt 10 ]
    [ ! -e ran ] && [ ! -e extracted ]
}

@test "the README's examples run as written" {
    setup_examples
    mkdir app && printf 'echo installed\n' > app/install.sh && tar -cf app.tar -C app install.sh
    # The indented blocks of the sections that show how to use sxpak.
    awk '/^## /{ keep = ($0 == "## Where an archive runs" || $0 == "## Examples") }
         keep && /^    [^ ]/ { print substr($0, 5) }' "$SXPAK_SOURCE_DIR/README.md" > examples
    [ -s examples ]
    local count=0
    while IFS= read -r line; do
        [[ "$line" == \#* ]] && continue
        run_example "$line" ""
        count=$((count + 1))
    done < examples
    [ "$count" -ge 7 ]
    [ -e install.sh ] && [ ! -e ran ] && [ ! -e extracted ]
    # An example elsewhere would escape this test.
    [ -z "$(awk '/^## /{ keep = ($0 == "## Where an archive runs" || $0 == "## Examples") }
                 !keep && /^    (\.\/)?[a-z-]*\.run|^    sxpak /' "$SXPAK_SOURCE_DIR/README.md")" ]
}
