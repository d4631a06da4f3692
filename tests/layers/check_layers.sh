#!/bin/sh
# Every folder under src/ includes only folders below it, lowest first:
# lib, base, parallel, inflate, deflate, gzstream, space, driver. Within
# deflate/, format is the lowest room; lazy and optimal stand on it and
# never include each other; split (one input on several threads) stands on
# both, and the files directly in deflate/ (the handle) on all of them.
# Within driver/, common (the container, Settings, progress) is the lowest
# room; build, extract and list stand on it and never include each other;
# the entry and the command line, directly in driver/, stand on all of them.
# Prints each include that reaches up or sideways and fails if there is one.
src=${1:?usage: check_layers.sh SRC_DIR}
rank() {
    case $1 in
        lib) echo 0 ;; base) echo 1 ;; parallel) echo 2 ;; inflate) echo 3 ;;
        deflate/format) echo 4 ;; deflate/lazy | deflate/optimal) echo 5 ;; deflate/split) echo 6 ;;
        deflate) echo 7 ;; gzstream) echo 8 ;; space) echo 9 ;; driver/common) echo 10 ;;
        driver/build | driver/extract | driver/list) echo 11 ;; driver) echo 12 ;; *) echo 99 ;;
    esac
}
# The folder an include or a file is in: deflate/ and driver/ split into rooms.
folder_of() { echo "${1%/*}"; }
status=0
for file in "$src"/*/*.h "$src"/*/*.cpp "$src"/*/*/*.h "$src"/*/*/*.cpp; do
    [ -f "$file" ] || continue
    relative=${file#"$src"/}
    folder=$(folder_of "$relative")
    own=$(rank "$folder")
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_/]*\)\.h".*/\1/p' "$file"); do
        target=$(folder_of "$included")
        [ "$target" = "$folder" ] && continue
        if [ "$(rank "$target")" -ge "$own" ]; then
            echo "$relative: includes $target/, which is not below $folder/"
            status=1
        fi
    done
done
exit $status
