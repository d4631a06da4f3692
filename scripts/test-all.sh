#!/usr/bin/env bash
# Builds sxpak and runs every test: the suite on the Release build (the static
# executable and the aarch64 preamble), the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the parallel build's and the parallel
# parse's unit tests under
# ThreadSanitizer, a bounded run of each fuzz target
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

echo "== The parallel build's unit tests under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSXPAK_DYNAMIC=ON -DSXPAK_TESTS=ON -DSXPAK_BENCH=OFF \
    -DSXPAK_AARCH64=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j"$jobs" --target parallel_build_test parallel_deflate_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/parallel_build_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/parallel_deflate_test --gtest_filter='ParallelDeflate.SmallPieces*:OptimalParallel.*'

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
