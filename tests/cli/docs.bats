#!/usr/bin/env bats
# What the documents state about the built program and the source tree: the
# format dump, the kernel floor of the aarch64 preamble, and the folders and
# fuzz targets of the README's layout.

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

# The README's Layout section, one list item a line.
readme_layout() {
    awk '/^## /{ keep = ($0 == "## Layout") } keep && /^ *- `/' "$SXPAK_SOURCE_DIR/README.md"
}

@test "the README's layout names every folder under src/, and only those" {
    : "${SXPAK_SOURCE_DIR:?SXPAK_SOURCE_DIR must name the source tree}"
    named=$(readme_layout | sed -n 's/^ *- `\(src\/[^`]*\)`.*/\1/p' | sed 's|/$||' | sort)
    actual=$(cd "$SXPAK_SOURCE_DIR" && find src -mindepth 1 -type d | sort)
    [ -n "$named" ]
    diff -u <(printf '%s\n' "$actual") <(printf '%s\n' "$named")
}

@test "the README's layout names the tests' folders and the fuzz targets as they are" {
    : "${SXPAK_SOURCE_DIR:?SXPAK_SOURCE_DIR must name the source tree}"
    cd "$SXPAK_SOURCE_DIR"
    # Every other folder an item starts with exists.
    for folder in $(readme_layout | sed -n 's/^ *- `\([^`]*\)`.*/\1/p' | grep -v '^src/'); do
        [ -d "$folder" ] || { echo "no folder $folder"; false; }
    done
    # The folders of tests/, named by their own names.
    named=$(readme_layout | grep '^- `tests/`' | sed 's/^- `tests\/`//' | grep -o '`[a-z_]*`' | tr -d '`' | sort)
    actual=$(find tests -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
    diff -u <(printf '%s\n' "$actual") <(printf '%s\n' "$named")
    # The fuzz targets, by name and by number.
    line=$(readme_layout | grep '^- `fuzz/`')
    named=$(printf '%s\n' "$line" | grep -o '`[a-z_]*_fuzz`' | tr -d '`' | sort)
    actual=$(find fuzz -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
    diff -u <(printf '%s\n' "$actual") <(printf '%s\n' "$named")
    words=(zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen)
    count=$(printf '%s\n' "$actual" | wc -l)
    [[ "$line" == *" ${words[$count]} libFuzzer targets"* ]] || { echo "the README does not say ${words[$count]} targets"; false; }
}
