#!/bin/sh
# Every folder under src/ includes only folders below it:
# lib, base, deflate, gzstream, space, driver (lowest first).
# Prints each include that reaches up or sideways and fails if there is one.
src=${1:?usage: check_layers.sh SRC_DIR}
rank() {
    case $1 in
        lib) echo 0 ;; base) echo 1 ;; deflate) echo 2 ;; gzstream) echo 3 ;;
        space) echo 4 ;; driver) echo 5 ;; *) echo 99 ;;
    esac
}
status=0
for file in "$src"/*/*.h "$src"/*/*.cpp; do
    [ -f "$file" ] || continue
    folder=$(basename "$(dirname "$file")")
    own=$(rank "$folder")
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/.*".*/\1/p' "$file"); do
        [ "$included" = "$folder" ] && continue
        if [ "$(rank "$included")" -ge "$own" ]; then
            echo "${file#"$src"/}: includes $included/, which is not below $folder/"
            status=1
        fi
    done
done
exit $status
