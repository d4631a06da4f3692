#!/bin/sh
# Configuring where musl is missing fails and names the packages to install;
# with SXPAK_DYNAMIC=ON it succeeds. There is no silent dynamic fallback.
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
echo "ok: without musl configure fails and names the packages; SXPAK_DYNAMIC=ON configures"
