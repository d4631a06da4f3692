#!/bin/bash
# Sizes a reader can hold in mind: no source file over 500 lines, no folder
# holding more than 1,500 lines directly, no function over 80 lines or with
# more than six parameters. The decoder's hot loop and its table builder may
# run to 150 lines: split, they would lose the registers they keep.
# A function here is a definition that starts at column 0 (the code is not
# indented inside namespaces), measured from its first line to its closing
# brace; braces in literals and comments are not counted. Prints every
# excess and fails if there is one.
#
#   check_sizes.sh SRC_DIR
set -u
src=${1:?usage: check_sizes.sh SRC_DIR}
file_limit=500
folder_limit=1500
status=0

mapfile -t files < <(cd "$src" && find . -type f \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort)
[ ${#files[@]} -gt 0 ] || { echo "no sources under $src"; exit 1; }

declare -A folder_lines
for file in "${files[@]}"; do
    lines=$(wc -l < "$src/$file")
    if [ "$lines" -gt "$file_limit" ]; then
        echo "src/$file: $lines lines (at most $file_limit)"
        status=1
    fi
    folder=$(dirname "$file")
    folder_lines[$folder]=$(( ${folder_lines[$folder]:-0} + lines ))
done
for folder in "${!folder_lines[@]}"; do
    if [ "${folder_lines[$folder]}" -gt "$folder_limit" ]; then
        echo "src/$folder/: ${folder_lines[$folder]} lines directly in it (at most $folder_limit)"
        status=1
    fi
done

functions=$(cd "$src" && awk '
    # The line without string and character literals and // comments.
    function bare(line) {
        gsub(/\\./, "", line)
        gsub(/"[^"]*"/, "\"\"", line)
        gsub(/\047[^\047]*\047/, "\047\047", line)
        sub(/\/\/.*/, "", line)
        return line
    }
    # Parameters in the text after a function name: top-level commas + 1.
    function parameters(text,    i, c, depth, commas, empty) {
        depth = 0; commas = 0; empty = 1
        for (i = index(text, "(") + 1; i <= length(text); i++) {
            c = substr(text, i, 1)
            if (c ~ /[(<\[{]/) depth++
            else if (c ~ /[)>\]}]/) { if (depth == 0) break; depth-- }
            else if (c == "," && depth == 0) commas++
            else if (c !~ /[ \t]/) empty = 0
        }
        if (empty || substr(text, index(text, "(") + 1, i - index(text, "(") - 1) ~ /^[ \t]*void[ \t]*$/) return 0
        return commas + 1
    }
    FNR == 1 { state = 0 }
    state == 0 {
        line = bare($0)
        if (line !~ /^[A-Za-z_\[]/ || line ~ /^(namespace|struct|class|enum|union|using|typedef|template|static_assert|return|extern "C" \{$)/) next
        head = line; sub(/\(.*/, "", head)
        if (line !~ /\(/ || head ~ /=/) next
        name = head; sub(/[ \t]*$/, "", name); sub(/.*[^A-Za-z0-9_~:]/, "", name); sub(/.*::/, "", name)
        start = FNR; signature = line; depth = 0; opened = 0; state = 1
    }
    state == 1 && FNR > start { signature = signature " " bare($0) }
    state == 1 {
        line = bare($0)
        if (!opened && line ~ /;[ \t]*$/ && line !~ /\{/) { state = 0; next }
        depth += gsub(/\{/, "{", line) - gsub(/\}/, "}", line)
        if (line ~ /\{/) opened = 1
        if (opened && depth <= 0) {
            print FILENAME, start, name, FNR - start + 1, parameters(signature)
            state = 0
        }
    }
' "${files[@]}")

while read -r file line name length count; do
    [ -n "$file" ] || continue
    limit=80
    case "$file:$name" in
        inflate/inflate.cpp:huffman_block_body | inflate/decode_table.cpp:build_decode_table) limit=150 ;;
    esac
    if [ "$length" -gt "$limit" ]; then
        echo "src/$file:$line: $name is $length lines (at most $limit)"
        status=1
    fi
    if [ "$count" -gt 6 ]; then
        echo "src/$file:$line: $name takes $count parameters (at most 6)"
        status=1
    fi
done <<< "$functions"
[ "$status" -eq 0 ] && echo "sizes within bounds: ${#files[@]} files, $(echo "$functions" | wc -l) functions"
exit $status
