# Shared by every command-line test file.

# A tool a test needs. Missing, the test is skipped with the reason, except in
# CI (CI set), which installs every package of scripts/packages.sh: there the
# test fails instead of passing for skipped.
need() {  # program package
    command -v "$1" > /dev/null && return 0
    if [ -n "${CI:-}" ]; then
        echo "$1 is not installed (Debian package $2), which CI installs" >&2
        return 1
    fi
    skip "$1 is not installed (Debian package $2)"
}
