#!/usr/bin/env bash
# Checks what scripts/release wrote: the checksums hold, SHA256SUMS lists
# every archive in the folder once, each archive holds the binary, the manual
# page, the README, the licence and the sources' changelog in one top folder,
# the binary is fully static, and a static PIE where the C library has the
# start files for one, and on a fixture tree it prints what the normal build
# prints. An archive for another processor runs under qemu-user, but i686's
# on an x86-64 host, which runs it natively. The Windows zip holds
# brevimar.exe, which needs no DLL beyond the system's, with the manual as
# text, the README, the licence and the changelog; it runs under wine.
#   check_release.sh DIST_DIR NORMAL_BINARY
set -euo pipefail
dist=$(cd "$1" && pwd)
normal=$(realpath "$2")
changelog=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/CHANGELOG.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || { echo "the checksums do not hold"; exit 1; }
# Archives made into the folder by several runs are all listed, each once.
listed=$(awk '{ name = $2; sub(/^\*/, "", name); print name }' "$dist/SHA256SUMS" | LC_ALL=C sort)
present=$(cd "$dist" && find . -maxdepth 1 -type f \( -name 'brevimar-*.tar.gz' -o -name 'brevimar-*.zip' \) -printf '%f\n' |
          LC_ALL=C sort)
[ "$listed" = "$present" ] || { echo "SHA256SUMS lists:"; echo "$listed"; echo "the folder holds:"; echo "$present"; exit 1; }

# A small tree of every family, a skipped file and a nested folder.
tree="$work/tree"
mkdir -p "$tree/sub"
printf '/* head */\nint main() { return 0; } // end\n\n' > "$tree/a.c"
printf '# note\nprint 1; # x\n' > "$tree/b.pl"
printf 'select 1; -- c\n# d\n' > "$tree/sub/c.sql"
printf '{ a }\n(* b *) x := 1;\n' > "$tree/sub/d.pas"
printf 'text\n' > "$tree/notes.txt"
mask() { sed 's/Elapsed time: [0-9.]* s$/Elapsed time: #.## s/'; }
# Each pattern matches one file, so that the order does not depend on how a
# system orders a directory (wine sorts its listings).
run_on_tree=(-v -s a.c notes.txt b.pl -r "sub/*.sql" "sub/*.pas")
expected=$(cd "$tree" && "$normal" "${run_on_tree[@]}" | mask)

host=$(uname -m)
checked=0
check_windows_zip() {
  local archive=$1 top=${1%.zip}
  local listing wanted binary got
  listing=$(unzip -Z1 "$dist/$archive" | sort)
  wanted=$(printf '%s/CHANGELOG.md\n%s/LICENSE\n%s/README.md\n%s/brevimar.exe\n%s/brevimar.txt\n' \
           "$top" "$top" "$top" "$top" "$top" | sort)
  [ "$listing" = "$wanted" ] || { echo "$archive holds:"; echo "$listing"; exit 1; }
  unzip -q "$dist/$archive" -d "$work"
  cmp -s "$work/$top/CHANGELOG.md" "$changelog" || { echo "$archive: CHANGELOG.md is not the sources'"; exit 1; }
  binary="$work/$top/brevimar.exe"
  # The system's own DLLs only: the C++ library and the threads are linked in.
  local others
  others=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\tDLL Name: //p' |
           grep -viE '^(kernel32|msvcrt|ntdll|advapi32|api-ms-win-.*)\.dll$' || true)
  [ -z "$others" ] || { echo "$archive: brevimar.exe needs $others"; exit 1; }
  got=$(cd "$tree" && WINEDEBUG=-all wine "$binary" "${run_on_tree[@]}" | mask)
  if [ "$got" != "$expected" ]; then
    echo "$archive prints:"; echo "$got"; echo "the normal build prints:"; echo "$expected"
    exit 1
  fi
  echo "release archive checked: $archive ($(stat -c %s "$dist/$archive") bytes, Windows, run under wine)"
}

while read -r _ archive; do
  if [[ $archive == *.zip ]]; then
    check_windows_zip "$archive"
    checked=$((checked + 1))
    continue
  fi
  arch=${archive%.tar.gz}
  arch=${arch##*-linux-}
  top=${archive%.tar.gz}
  listing=$(tar -tzf "$dist/$archive" | sort)
  wanted=$(printf '%s/\n%s/CHANGELOG.md\n%s/LICENSE\n%s/README.md\n%s/brevimar\n%s/brevimar.1\n' \
           "$top" "$top" "$top" "$top" "$top" "$top" | sort)
  [ "$listing" = "$wanted" ] || { echo "$archive holds:"; echo "$listing"; exit 1; }
  tar -xzf "$dist/$archive" -C "$work"
  cmp -s "$work/$top/CHANGELOG.md" "$changelog" || { echo "$archive: CHANGELOG.md is not the sources'"; exit 1; }
  binary="$work/$top/brevimar"
  # A static PIE has a dynamic section, for relocating itself, but neither
  # an interpreter nor a library to load.
  headers=$(readelf -lW "$binary")
  dynamic=$(readelf -dW "$binary")
  [[ $headers != *INTERP* && $dynamic != *"(NEEDED)"* ]] || { echo "$archive: the binary is not fully static"; exit 1; }
  kind=$(readelf -hW "$binary")
  if [[ $kind == *"DYN (Position-Independent Executable file)"* ]]; then
    kind=static-pie
  else
    kind="static, not PIE"
  fi
  # Debian 12's glibc has the start files of a static PIE for these.
  case $arch in
    x86_64|i686|aarch64) [ "$kind" = static-pie ] || { echo "$archive: the binary is not a static PIE"; exit 1; } ;;
  esac
  case $arch in
    "$host") run=("$binary") ;;
    i686) if [ "$host" = x86_64 ]; then run=("$binary"); else run=(qemu-i386 "$binary"); fi ;;
    armhf) run=(qemu-arm "$binary") ;;
    *) run=("qemu-$arch" "$binary") ;;
  esac
  got=$(cd "$tree" && "${run[@]}" "${run_on_tree[@]}" | mask)
  if [ "$got" != "$expected" ]; then
    echo "$archive prints:"; echo "$got"; echo "the normal build prints:"; echo "$expected"
    exit 1
  fi
  echo "release archive checked: $archive ($(stat -c %s "$dist/$archive") bytes, $kind)"
  checked=$((checked + 1))
done < "$dist/SHA256SUMS"
[ "$checked" -gt 0 ] || { echo "no archive in $dist"; exit 1; }
