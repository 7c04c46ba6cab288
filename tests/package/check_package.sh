#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its metadata and contents:
# extracted, its binary runs and its manual page is there.
#   check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
package=$(ls "$work"/brevimar_*.deb)
field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = brevimar ] || { echo "wrong Package: $(field Package)"; exit 1; }
[ "$(field Version)" = "$version" ] || { echo "wrong Version: $(field Version)"; exit 1; }
[ "$(field Section)" = devel ] || { echo "wrong Section: $(field Section)"; exit 1; }
# Each field is read whole before it is matched: a reader that stops at its first
# match would kill the writer with a closed pipe, and pipefail would fail the check.
depends=$(field Depends)
description=$(field Description)
[[ $depends == *libc6* ]] || { echo "no libc6 in Depends: $depends"; exit 1; }
[[ $description == *"source code"* ]] || { echo "no description: $description"; exit 1; }

dpkg-deb -x "$package" "$work/root"
[ -f "$work/root/usr/share/man/man1/brevimar.1.gz" ] || { echo "no manual page in the package"; exit 1; }
out=$("$work/root/usr/bin/brevimar" -h)
case "$out" in
  "brevimar version $version"*"Usage: brevimar [-switches] files"*) ;;
  *) echo "the packaged binary printed:"; echo "$out"; exit 1 ;;
esac
echo "package checked: $(basename "$package")"
