#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a user gets: the
# binary and the manual page in their places, a page that renders without
# warnings (groff's, and mandoc's where it is installed), and the same
# switches in the usage text and the page's SYNOPSIS, and the same long
# options in --help and the SYNOPSIS.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
binary="$root/usr/bin/brevimar"
page="$root/usr/share/man/man1/brevimar.1.gz"
[ -x "$binary" ] || { echo "not installed: $binary"; exit 1; }
[ -f "$page" ] || { echo "not installed: $page"; exit 1; }

warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || { echo "the manual page has warnings:"; echo "$warnings"; exit 1; }
# mandoc, which lintian's and many systems' man use, is stricter on style.
if command -v mandoc >/dev/null; then
  lint=$(zcat "$page" | mandoc -Tlint -W style 2>&1) ||
    { echo "mandoc -Tlint on the manual page:"; echo "$lint"; exit 1; }
  [ -z "$lint" ] || { echo "mandoc -Tlint on the manual page:"; echo "$lint"; exit 1; }
fi

synopsis=$(zcat "$page" | sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p')
usage_switches=$("$binary" -h | grep -oE '^ +-[^ ,]+(, -[^ ,]+)?' | tr -d ' ' | tr ',' '\n' | sort -u)
page_switches=$(echo "$synopsis" | sed 's/\\%//g; s/\\-\\-\([a-z=]\|\\-\)*//g' \
                | grep -oE '\\-[^] |]' | tr -d '\\' | sort -u)
if [ "$usage_switches" != "$page_switches" ]; then
  echo "usage text switches:"; echo "$usage_switches"
  echo "manual page SYNOPSIS switches:"; echo "$page_switches"
  exit 1
fi
# The long options that --help lists after the usage text, "--" among them.
usage_options=$("$binary" --help | grep -oE '^ +--[a-z-]*' | tr -d ' ' | sort -u)
page_options=$(echo "$synopsis" | sed 's/\\%//g' | grep -oE '\\-\\-([a-z]|\\-)*' | tr -d '\\' | sort -u)
if [ "$usage_options" != "$page_options" ]; then
  echo "--help's long options:"; echo "$usage_options"
  echo "manual page SYNOPSIS long options:"; echo "$page_options"
  exit 1
fi
echo "installed tree checked: $(echo $usage_switches $usage_options)"
