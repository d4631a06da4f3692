#!/usr/bin/env bash
# Checks installation and the Debian package on this machine.
#
#   .ci/package-check.sh BUILD_DIR
#
# BUILD_DIR must be configured and built. Installs into temporary trees with
# cmake --install, builds the package with cpack, installs it with dpkg into a
# scratch root with its own dpkg database, checks sxpak, the aarch64 preamble
# and the manual page from there, and removes the package again. The
# machine's own dpkg database and any sxpak installed on it are not touched.
# Needs root (dpkg), man-db, dpkg-deb and readelf.
set -euo pipefail

say() { printf 'package-check: %s\n' "$*"; }
fail() { printf 'package-check: FAIL: %s\n' "$*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd) || fail "no build directory $1"
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build directory"
[ -x "$build/sxpak" ] || fail "$build/sxpak is missing: build first"
[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
for tool in cmake cpack dpkg dpkg-deb man readelf; do
    command -v "$tool" > /dev/null || fail "$tool is not installed"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What this machine's dpkg says about sxpak, before and after: it must not change.
host_state() { dpkg-query -W -f='${Status} ${Version}' sxpak 2> /dev/null || true; }
host_before=$(host_state)

# sxpak -h exits 1 by design; what matters is the Version line on stderr.
check_version_line() {  # executable, what
    local out status=0
    out=$("$1" -h 2>&1 > /dev/null) || status=$?
    [ "$status" -eq 1 ] || fail "$2 -h exited with $status, not 1"
    printf '%s\n' "$out" | grep -q "^Version: @(#) sxpak $version " ||
        fail "$2 -h printed no 'Version: ... sxpak $version' line; it printed:
$out"
}

# --- cmake --install ---------------------------------------------------------
cmake --install "$build" --prefix "$work/prefix" > "$work/install-prefix.log" ||
    fail "cmake --install --prefix failed: $(cat "$work/install-prefix.log")"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr > "$work/install-dest.log" ||
    fail "cmake --install with DESTDIR failed: $(cat "$work/install-dest.log")"
for root in "$work/prefix" "$work/dest/usr"; do
    [ -x "$root/bin/sxpak" ] || fail "cmake --install put no executable at $root/bin/sxpak"
    [ -f "$root/share/man/man1/sxpak.1.gz" ] || fail "cmake --install put no gzipped manual page at $root/share/man/man1"
    [ -f "$root/share/doc/sxpak/copyright" ] || fail "cmake --install put no copyright file in $root/share/doc/sxpak"
    # No --strip was given: the install strips all the same.
    [ -z "$(readelf -SW "$root/bin/sxpak" | grep -E ' \.(symtab|debug_[a-z]+) ')" ] ||
        fail "cmake --install without --strip left symbols in $root/bin/sxpak"
    check_version_line "$root/bin/sxpak" "$root/bin/sxpak"
done
say "cmake --install: executable and manual page in place (--prefix and DESTDIR)"

# --- cpack -------------------------------------------------------------------
rm -f "$build"/sxpak_*.deb
(cd "$build" && cpack -G DEB) > "$work/cpack.log" 2>&1 || fail "cpack -G DEB failed: $(cat "$work/cpack.log")"
debs=("$build"/sxpak_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single sxpak_*.deb in $build"; fi
deb=${debs[0]}
say "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sxpak ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "package version is '$(field Version)', project says $version"
[ "$(field Section)" = utils ] || fail "section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture is '$(field Architecture)'"
dpkg-deb -x "$deb" "$work/contents-tree"
if readelf -lW "$work/contents-tree/usr/bin/sxpak" | grep -q INTERP; then
    [ "$(field Depends)" = libc6 ] || fail "Depends is '$(field Depends)', expected libc6 only for a dynamic executable"
else
    [ -z "$(field Depends)" ] || fail "Depends is '$(field Depends)', but the executable is static and needs nothing"
fi
if [ -e "$build/aarch64/sxpak.stripped" ]; then
    arm=$work/contents-tree/usr/lib/sxpak/aarch64/sxpak
    [ -x "$arm" ] || fail "the package has no executable ./usr/lib/sxpak/aarch64/sxpak"
    readelf -hW "$arm" | grep -q 'Machine:.*AArch64' || fail "./usr/lib/sxpak/aarch64/sxpak is not an aarch64 executable"
    if readelf -lW "$arm" | grep -q INTERP; then fail "./usr/lib/sxpak/aarch64/sxpak is not static"; fi
    if readelf -nW "$arm" | grep -q NT_GNU_ABI_TAG || grep -qa GLIBC_TUNABLES "$arm"; then
        fail "./usr/lib/sxpak/aarch64/sxpak is linked against glibc, not musl"
    fi
    [ "$(stat -c %s "$arm")" -le $((200 * 1024)) ] || fail "./usr/lib/sxpak/aarch64/sxpak is larger than 200 KiB"
fi
[[ "$(field Maintainer)" == *" <"*@*">" ]] || fail "Maintainer '$(field Maintainer)' is no name and address"
[[ "$(field Maintainer)" != *example.* ]] || fail "Maintainer '$(field Maintainer)' is a placeholder"
dpkg-deb -c "$deb" > "$work/contents"
grep -q ' \./usr/bin/sxpak$' "$work/contents" || fail "the package has no ./usr/bin/sxpak"
grep -q ' \./usr/share/man/man1/sxpak\.1\.gz$' "$work/contents" ||
    fail "the package has no gzipped manual page ./usr/share/man/man1/sxpak.1.gz"
page=/usr/share/man/man1/sxpak.1.gz
grep -q ' \./usr/share/doc/sxpak/copyright$' "$work/contents" || fail "the package has no ./usr/share/doc/sxpak/copyright"
grep -q '^License: MIT$' "$work/contents-tree/usr/share/doc/sxpak/copyright" || fail "the copyright file names no MIT licence"

# --- dpkg -i into a scratch root ----------------------------------------------
root=$work/root
admin=$work/dpkg
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
scratch_dpkg() { dpkg --instdir="$root" --admindir="$admin" "$@"; }

# Debian images often keep manual pages out of dpkg installs (path-exclude in
# /etc/dpkg/dpkg.cfg.d). dpkg applies the rules in order, the last match wins.
excluded_by=""
for cfg in /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; do
    [ -f "$cfg" ] || continue
    while read -r key pattern _; do
        case $key in
            path-exclude | path-exclude=*) ;;
            path-include | path-include=*) ;;
            *) continue ;;
        esac
        if [ -z "$pattern" ]; then pattern=${key#*=}; key=${key%%=*}; fi
        # shellcheck disable=SC2254
        case $page in
            $pattern)
                if [ "$key" = path-exclude ]; then excluded_by="$cfg: $key $pattern"; else excluded_by=""; fi
                ;;
        esac
    done < "$cfg"
done

dpkg_options=()
if [ -n "$excluded_by" ]; then
    say "dpkg on this machine excludes $page ($excluded_by)"
    say "the package carries the page (dpkg-deb -c); installing with --path-include so it can be checked"
    dpkg_options+=("--path-include=$page")
fi
scratch_dpkg "${dpkg_options[@]}" -i "$deb" > "$work/dpkg-i.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg-i.log")"
say "dpkg -i into $root: installed"

hash -r
found=$(PATH="$root/usr/bin:$PATH" command -v sxpak) || fail "sxpak is not found through PATH after dpkg -i"
[ "$found" = "$root/usr/bin/sxpak" ] || fail "sxpak from PATH is $found, not the installed $root/usr/bin/sxpak"
check_version_line "$found" "sxpak (from PATH)"
say "sxpak -h from PATH prints the Version line (and exits 1, as designed)"

if [ -e "$build/aarch64/sxpak.stripped" ]; then
    # The manual page's cross-build example, on the installed tree.
    printf 'payload\n' > "$work/app.tar"
    "$found" -p "$root/usr/lib/sxpak/aarch64/sxpak" -f 'tar xf -' "$work/app.tar" > "$work/app-arm64.run" ||
        fail "sxpak -p .../lib/sxpak/aarch64/sxpak failed"
    offset=$(grep -obUa 'sxpak+magik' "$work/app-arm64.run" | head -n 1 | cut -d: -f1)
    [ "$offset" = "$(stat -c %s "$root/usr/lib/sxpak/aarch64/sxpak")" ] ||
        fail "the aarch64 archive does not start with the installed aarch64 preamble"
    say "sxpak -p $root/usr/lib/sxpak/aarch64/sxpak builds an aarch64 archive"
fi

[ -f "$root$page" ] || fail "dpkg -i did not install $page"
where=$(MANPATH="$root/usr/share/man" man -w sxpak 2> "$work/man.err") || fail "man -w sxpak found nothing: $(cat "$work/man.err")"
[ "$where" = "$root$page" ] || fail "man -w sxpak gives $where, not $root$page"
say "man -w sxpak: $where"

# --- dpkg -r -----------------------------------------------------------------
scratch_dpkg -L sxpak | while read -r file; do [ -d "$root$file" ] || printf '%s\n' "$root$file"; done > "$work/files"
[ -s "$work/files" ] || fail "dpkg -L lists no files for sxpak"
scratch_dpkg -r sxpak > "$work/dpkg-r.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg-r.log")"
if dpkg-query --admindir="$admin" -W -f='${Status}' sxpak 2> /dev/null | grep -q 'ok installed'; then
    fail "dpkg -r left sxpak installed"
fi
while read -r file; do
    [ ! -e "$file" ] || fail "dpkg -r left $file behind"
done < "$work/files"
say "dpkg -r: removed, no files left"

[ "$(host_state)" = "$host_before" ] || fail "this machine's sxpak package changed: was '$host_before', now '$(host_state)'"
say "all checks passed"
