#!/bin/sh
# Runs one bats file for ctest. bats counts a skipped test as passed, so the
# file's skips are listed again on standard error with their reasons and the
# file is reported as skipped (status 77), never as a plain pass. A failure
# stays a failure.
out=$("$1" --tap "$2")
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || exit "$status"
skips=$(printf '%s\n' "$out" | grep '^ok [0-9]* .* # skip')
[ -z "$skips" ] && exit 0
printf 'skipped:\n%s\n' "$skips" >&2
exit 77
