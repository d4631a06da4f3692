#!/bin/sh
# Configuring where musl is missing fails and names the packages to install;
# with SXPAK_DYNAMIC=ON it succeeds. There is no silent dynamic fallback.
# The same for the aarch64 preamble and its musl: asked for without it,
# configuring fails; left to the default, there is no aarch64 preamble at all
# rather than one linked against glibc.
#   configure_without_musl.sh SOURCE_DIR SCRATCH_DIR
set -u
source_dir=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch" || exit 1
trap 'rm -rf "$scratch"' EXIT
quiet="-DSXPAK_TESTS=OFF -DSXPAK_BENCH=OFF -DSXPAK_AARCH64=OFF"

# shellcheck disable=SC2086
if cmake -S "$source_dir" -B "$scratch/static" $quiet -DSXPAK_MUSL_SPECS=/nonexistent/musl-gcc.specs \
    > "$scratch/static.log" 2>&1; then
    echo "FAIL: configure succeeded without musl"
    exit 1
fi
for package in musl-tools musl-dev SXPAK_DYNAMIC; do
    grep -q "$package" "$scratch/static.log" || {
        echo "FAIL: the configure error does not name $package:"
        cat "$scratch/static.log"
        exit 1
    }
done

# shellcheck disable=SC2086
cmake -S "$source_dir" -B "$scratch/dynamic" $quiet -DSXPAK_MUSL_SPECS=/nonexistent/musl-gcc.specs \
    -DSXPAK_DYNAMIC=ON > "$scratch/dynamic.log" 2>&1 || {
    echo "FAIL: configure with SXPAK_DYNAMIC=ON failed:"
    cat "$scratch/dynamic.log"
    exit 1
}
grep -q "sxpak executable: dynamic" "$scratch/dynamic.log" || {
    echo "FAIL: SXPAK_DYNAMIC=ON did not select the dynamic executable"
    exit 1
}
command -v aarch64-linux-gnu-g++ > /dev/null || {
    echo "ok: without musl configure fails and names the packages; SXPAK_DYNAMIC=ON configures"
    echo "(no aarch64 cross compiler: the aarch64 cases are not run)"
    exit 0
}
no_arm_musl="-DSXPAK_TESTS=OFF -DSXPAK_BENCH=OFF -DSXPAK_AARCH64_MUSL_SPECS=/nonexistent/musl-gcc.specs"

# shellcheck disable=SC2086
if cmake -S "$source_dir" -B "$scratch/arm" $no_arm_musl -DSXPAK_AARCH64=ON > "$scratch/arm.log" 2>&1; then
    echo "FAIL: configure with SXPAK_AARCH64=ON succeeded without the aarch64 musl"
    exit 1
fi
for words in musl-dev:arm64 "dpkg --add-architecture arm64" SXPAK_AARCH64=OFF; do
    grep -q -- "$words" "$scratch/arm.log" || {
        echo "FAIL: the aarch64 configure error does not name $words:"
        cat "$scratch/arm.log"
        exit 1
    }
done

# shellcheck disable=SC2086
cmake -S "$source_dir" -B "$scratch/arm-default" $no_arm_musl > "$scratch/arm-default.log" 2>&1 || {
    echo "FAIL: configure without the aarch64 musl and without SXPAK_AARCH64 failed:"
    cat "$scratch/arm-default.log"
    exit 1
}
if ! grep -q "musl-dev:arm64.*no aarch64 preamble" "$scratch/arm-default.log" ||
    ! grep -q "^SXPAK_AARCH64:BOOL=OFF$" "$scratch/arm-default/CMakeCache.txt"; then
    echo "FAIL: without the aarch64 musl the default configure did not leave the aarch64 preamble out:"
    cat "$scratch/arm-default.log"
    exit 1
fi
echo "ok: without musl configure fails and names the packages; SXPAK_DYNAMIC=ON configures;"
echo "ok: without the aarch64 musl SXPAK_AARCH64=ON fails and names the package, and the default builds no aarch64 preamble"
