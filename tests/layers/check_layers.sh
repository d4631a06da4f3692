#!/bin/sh
# Every folder under src/ includes only folders below it, lowest first:
# lib, base, parallel, inflate, deflate, gzstream, space, driver. Within
# deflate/, the rooms format, lazy and optimal include only format and
# themselves; lazy and optimal never include each other, and the files
# directly in deflate/ (the handle and the level table) sit above them.
# Prints each include that reaches up or sideways and fails if there is one.
src=${1:?usage: check_layers.sh SRC_DIR}
rank() {
    case $1 in
        lib) echo 0 ;; base) echo 1 ;; parallel) echo 2 ;; inflate) echo 3 ;;
        deflate/format) echo 4 ;; deflate/lazy | deflate/optimal) echo 5 ;; deflate) echo 6 ;;
        gzstream) echo 7 ;; space) echo 8 ;; driver) echo 9 ;; *) echo 99 ;;
    esac
}
# The folder an include names: deflate/ splits into its rooms.
folder_of() {
    case $1 in
        deflate/*/*) echo "${1%/*}" ;;
        *) echo "${1%%/*}" ;;
    esac
}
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
