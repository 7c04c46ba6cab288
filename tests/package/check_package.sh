#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its metadata and contents:
# extracted, its binary runs and its manual page is there; and, for a build as
# it ships (LINT yes) where lintian is installed, that lintian finds nothing in
# it but the placeholder maintainer address of a default build; and that,
# as root, cpack refuses to make it without dpkg-shlibdeps.
#   check_package.sh BUILD_DIR VERSION [LINT]
set -euo pipefail
build=$1
version=$2
lint=${3:-yes}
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
maintainer=$(field Maintainer)
[[ $depends == *libc6* ]] || { echo "no libc6 in Depends: $depends"; exit 1; }
[[ $description == *"source code"* ]] || { echo "no description: $description"; exit 1; }

dpkg-deb -x "$package" "$work/root"
doc="$work/root/usr/share/doc/brevimar"
for file in usr/share/man/man1/brevimar.1.gz usr/share/doc/brevimar/copyright usr/share/doc/brevimar/changelog.gz; do
  [ -f "$work/root/$file" ] || { echo "not in the package: $file"; exit 1; }
done
[ ! -e "$doc/LICENSE" ] || { echo "the licence stands twice: the copyright file holds it"; exit 1; }
# The changelog is made from CHANGELOG.md; its newest version must be the package's.
gzip -dc "$doc/changelog.gz" > "$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$version" ] || { echo "the changelog's newest version is $logged, the package's $version"; exit 1; }
out=$("$work/root/usr/bin/brevimar" -h)
case "$out" in
  "brevimar version $version"*"Usage: brevimar [-switches] files"*) ;;
  *) echo "the packaged binary printed:"; echo "$out"; exit 1 ;;
esac

# Without dpkg-shlibdeps the package would depend on nothing: cpack stops
# instead, and says what to install. The program is hidden in a mount
# namespace of the check's own, which needs root.
if [ "$(id -u)" = 0 ] && shlibdeps=$(command -v dpkg-shlibdeps) && unshare -m true 2>/dev/null; then
  status=0
  said=$(unshare -m sh -c 'mount --bind /dev/null "$1" && exec cpack -G DEB --config "$2" -B "$3"' sh            "$shlibdeps" "$build/CPackConfig.cmake" "$work/without" 2>&1) || status=$?
  said=$(printf '%s\n' "$said" | tr -s ' \n' '  ')
  wanted="without dpkg-shlibdeps (package dpkg-dev): install it"
  if [ "$status" -eq 0 ] || [[ $said != *"$wanted"* ]] || compgen -G "$work/without/*.deb" >/dev/null; then
    echo "cpack without dpkg-shlibdeps (status $status) said:"; echo "$said"; exit 1
  fi
  echo "without dpkg-shlibdeps, cpack stops"
else
  echo "not root: the package was not built without dpkg-shlibdeps"
fi

if [ "$lint" != yes ]; then
  echo "a build with other flags than it ships with: the package was not linted"
elif command -v lintian >/dev/null; then
  # The tags are judged below, so none fails the run itself; 1 is lintian's own failure.
  status=0
  tags=$(lintian --pedantic --display-info --fail-on none "$package" 2>"$work/lintian.err") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "lintian failed:"; cat "$work/lintian.err"; exit 1
  fi
  # A default build names a placeholder maintainer, which lintian rightly
  # calls bogus; nothing else may show.
  allowed='^$'
  if [[ $maintainer == *"@invalid>" ]]; then
    address=${maintainer##*<}
    allowed="${address%>}"
  fi
  unexpected=$(printf '%s\n' "$tags" | grep -v -e '^$' -e "$allowed" || true)
  if [ -n "$unexpected" ]; then
    echo "lintian:"; printf '%s\n' "$tags"; exit 1
  fi
  if [ -z "$tags" ]; then
    echo "lintian: no tags"
  else
    echo "lintian: only the placeholder maintainer address:"; printf '%s\n' "$tags"
  fi
else
  echo "lintian is not installed: the package was not linted"
fi
echo "package checked: $(basename "$package")"
