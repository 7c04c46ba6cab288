#!/usr/bin/env bash
# The benchmark's floor must read exactly what brevimar evaluates, or the
# ratios against it mean nothing: on a tree with a file of every extension,
# files of no family, hidden files and folders, and links to files and to
# folders, the floor's count of files and bytes must equal brevimar's count of
# evaluated files and characters.
#   check_floor.sh BREVIMAR LIST_EXTENSIONS FLOOR_SOURCE
set -euo pipefail
brevimar=$(realpath "$1")
list_extensions=$(realpath "$2")
source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/floor" "$source" -lpthread
extensions=$("$list_extensions")
tree="$work/tree"
mkdir -p "$tree/sub/deep" "$tree/.hidden" "$tree/elsewhere"
IFS=, read -r -a each <<< "$extensions"
for extension in "${each[@]}"; do
  printf 'x /* %s */\n' "$extension" > "$tree/sub/file.$extension"
done
printf 'int top;\n' > "$tree/top.c"
printf 'not counted\n' > "$tree/notes.txt"
printf 'no extension\n' > "$tree/sub/deep/README"
printf 'in a hidden folder\n' > "$tree/.hidden/skipped.c"
printf 'hidden file\n' > "$tree/sub/.dotted.c"
printf 'behind a folder link\n' > "$tree/elsewhere/linked.c"
ln -s ../top.c "$tree/sub/link.c"
ln -s ../elsewhere "$tree/sub/folder_link"

floor=$("$work/floor" read -x "$extensions" "$tree")
out=$(cd "$tree" && "$brevimar" -r "*")
files=$(sed -n 's/^.* \([0-9][0-9]*\) file(s) evaluated\.$/\1/p' <<< "$out")
bytes=$(sed -n 's/^Total characters: *\([0-9][0-9]*\) .*/\1/p' <<< "$out")
if [ "$floor" != "files $files bytes $bytes" ]; then
  echo "the floor read: $floor"
  echo "brevimar evaluated: files $files bytes $bytes"
  exit 1
fi
echo "the floor reads what brevimar evaluates: $floor"
