#!/usr/bin/env bash
# Builds sxpak and runs every test: the suite on the Release build (the static
# executable and the aarch64 preamble), the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, a bounded run of each fuzz target
# (SXPAK_FUZZ_SECONDS each, default 60), and the installation and package
# check, which installs into a scratch root and leaves the machine's packages
# alone. Installs the Debian packages it needs first if they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/packages.sh
need_packages test
jobs=$(nproc)

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSXPAK_TESTS=ON -DSXPAK_BENCH=ON -DSXPAK_AARCH64=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSXPAK_SANITIZE=ON -DSXPAK_TESTS=ON -DSXPAK_BENCH=OFF
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

echo "== Fuzzing"
fuzz/run.sh "${SXPAK_FUZZ_SECONDS:-60}"

echo "== Installation and package"
if [ "$(id -u)" -eq 0 ]; then
    .ci/package-check.sh build
else
    echo "skipped: installing the Debian package, even into a scratch root, needs root"
fi
echo "== The installed executable on a large archive"
scripts/installed-check.sh build

echo "== All tests passed"
