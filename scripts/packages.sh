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
    g++-aarch64-linux-gnu musl-dev:arm64     # the aarch64 preamble (arm64 is added to dpkg)
    qemu-user-static                         # the aarch64 archive's test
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
    # A package of another architecture (musl-dev:arm64) needs that
    # architecture known to dpkg before apt-get update.
    local architectures=()
    for package in "${missing[@]}"; do
        case $package in
            *:*) dpkg --print-foreign-architectures | grep -qx "${package#*:}" ||
                architectures+=("${package#*:}") ;;
        esac
    done
    if [ "$(id -u)" -ne 0 ]; then
        echo "These Debian packages are missing: ${missing[*]}" >&2
        echo "Install them as root, then run this again:" >&2
        for package in "${architectures[@]}"; do
            echo "    dpkg --add-architecture $package" >&2
        done
        echo "    apt-get update" >&2
        echo "    apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing the missing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    for package in "${architectures[@]}"; do
        dpkg --add-architecture "$package"
    done
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
}
