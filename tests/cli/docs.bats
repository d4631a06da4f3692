#!/usr/bin/env bats
# What the documents state about the built program: the format dump, and the
# kernel floor of the aarch64 preamble.

load helpers

@test "the dump in docs/FORMAT.md is what the current build writes" {
    : "${SXPAK_SOURCE_DIR:?SXPAK_SOURCE_DIR must name the source tree}"
    cp "$SXPAK_SOURCE_DIR/docs/FORMAT.md" FORMAT.md
    sh "$SXPAK_SOURCE_DIR/docs/make-format-dump.sh" "$SXPAK" FORMAT.md > /dev/null
    diff -u "$SXPAK_SOURCE_DIR/docs/FORMAT.md" FORMAT.md
}

@test "README and the manual give the aarch64 preamble's kernel floor as its ABI note records it, or none" {
    [ -n "${SXPAK_AARCH64:-}" ] || skip "no aarch64 preamble in this build"
    command -v readelf > /dev/null || skip "readelf is not installed"
    docs=("$SXPAK_SOURCE_DIR/README.md" "$SXPAK_SOURCE_DIR/docs/sxpak.1")
    floor=$(readelf -n "$SXPAK_AARCH64" | sed -n 's/.*OS: Linux, ABI: \([0-9]*\.[0-9]*\)\..*/\1/p')
    claimed=$(grep -ho 'Linux [0-9.]* or later on aarch64' "${docs[@]}" | sort -u)
    if [ -z "$floor" ]; then
        # A preamble without the note starts on any aarch64 Linux: no floor is claimed.
        [ -z "$claimed" ]
        return
    fi
    grep -q "Linux $floor or later on aarch64" "${docs[0]}"
    grep -q "Linux $floor or later on aarch64" "${docs[1]}"
    # No other floor is claimed for aarch64.
    [ "$claimed" = "Linux $floor or later on aarch64" ]
}
