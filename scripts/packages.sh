# The Debian packages the project's commands need, in one place; sourced by
# scripts/demo.sh, scripts/test-all.sh and .ci/run.
#
#   need_packages demo    # compiler, CMake and musl: enough to build sxpak
#   need_packages test    # everything the tests, benchmarks and checks use
#
# Installs what is missing when run as root; otherwise prints the apt-get
# line to run and exits.

sxpak_demo_packages=(g++ cmake make musl-tools musl-dev)

sxpak_test_packages=("${sxpak_demo_packages[@]}"
    libgtest-dev zlib1g-dev bats             # unit and command-line tests
    clang libclang-rt-dev                    # fuzz targets (libFuzzer)
    libdeflate-dev libdeflate-tools          # benchmarks and peer checks
    g++-aarch64-linux-gnu qemu-user-static   # the aarch64 preamble and its test
    busybox-static                           # the chroot test
    binutils strace util-linux bsdutils      # readelf/strip, read-error injection, unshare, script
    mandoc man-db tar dpkg-dev)              # manual page checks, the package check

need_packages() {  # demo | test
    local -n wanted="sxpak_$1_packages"
    local missing=() package
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'ok installed' ||
            missing+=("$package")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These Debian packages are missing: ${missing[*]}" >&2
        echo "Install them as root, then run this again:" >&2
        echo "    apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing the missing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
}
