#!/usr/bin/env bash
# Builds the benchmark trees under TREES_DIR, each once:
#   linux/   a Linux kernel source tree, from the newest linux-source-N.N
#            package that apt knows (about 1.8 GB unpacked)
#   perl/    Perl's library, from the newest perl-modules-N.N package
#   small/   200,000 generated small C files in 20 x 10 x 10 folders
#   specs/   2,000 small folders, each with a subfolder, for 2,000 recursive
#            specifications of one small tree each
# The Debian packages, about 157 MB, are fetched with apt-get download into
# TREES_DIR/.debs and kept there; nothing is installed. All four trees take
# about 2.8 GB of disk, the packages included. TREES_DIR/MANIFEST records the
# packages' versions. When apt comes to know a newer series (linux-source-N.N
# with a higher N.N, after an apt-get update), the tree is made from it;
# a newer upload of a package whose .deb is kept is fetched once .debs is
# emptied.
#   bench/make-trees.sh [TREES_DIR] [TREE...]    (default TREES_DIR:
#                                                  ${XDG_CACHE_HOME:-~/.cache}/brevimar-bench)
set -euo pipefail

case ${1:-} in
-h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
-*) echo "make-trees: unknown option $1 (--help says how to call it)" >&2; exit 2 ;;
esac

trees=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/brevimar-bench}
[ $# -gt 0 ] && shift
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(linux perl small specs)
mkdir -p "$trees/.debs"
cd "$trees"

log() { printf 'make-trees: %s\n' "$*" >&2; }

# The newest package whose name matches the extended regular expression.
newest_package() {
  apt-cache search --names-only "$1" | cut -d' ' -f1 | sort -V | tail -n 1
}

# Downloads PACKAGE into .debs unless it is there, and prints the .deb's path.
fetch() {
  local package=$1 deb
  deb=$(ls .debs/"${package}"_*.deb 2>/dev/null | sort -V | tail -n 1 || true)
  if [ -z "$deb" ]; then
    log "downloading $package"
    if ! (cd .debs && apt-get download "$package" >/dev/null); then
      log "apt-get download $package failed; as root, run apt-get update first"
      exit 1
    fi
    deb=$(ls .debs/"${package}"_*.deb | sort -V | tail -n 1)
  fi
  echo "$deb"
}

version_of() { dpkg-deb -f "$1" Version; }

# A tree is done when its stamp holds what it was made from.
done_with() { [ -f ".stamp-$1" ] && [ "$(cat ".stamp-$1")" = "$2" ]; }
finish() { echo "$2" > ".stamp-$1"; }

# TREE from the newest Debian package whose name matches PATTERN, unpacked by
# the function UNPACK (given the .deb) into the emptied folder TREE, unless it
# is made from that version already.
from_package() {
  local tree=$1 pattern=$2 unpack=$3 package deb stamp
  package=$(newest_package "$pattern")
  [ -n "$package" ] || { log "no package $pattern known to apt"; exit 1; }
  deb=$(fetch "$package")
  stamp="$package=$(version_of "$deb")"
  done_with "$tree" "$stamp" && return 0
  log "unpacking $package"
  rm -rf "$tree" && mkdir -p "$tree"
  "$unpack" "$deb"
  finish "$tree" "$stamp"
}

# The kernel package holds one tarball of the sources.
unpack_linux() {
  rm -rf .unpack && mkdir .unpack
  dpkg-deb -x "$1" .unpack
  local tarballs=(.unpack/usr/src/linux-source-*.tar.*)
  tar -xf "${tarballs[0]}" -C linux --strip-components=1
  rm -rf .unpack
}

unpack_perl() { dpkg-deb -x "$1" perl; }

for tree in "${wanted[@]}"; do
  case $tree in
  linux) from_package linux '^linux-source-[0-9.]+$' unpack_linux ;;
  perl) from_package perl '^perl-modules-[0-9.]+$' unpack_perl ;;
  small)
    stamp="generated-1"
    done_with small "$stamp" && continue
    log "generating 200,000 small files"
    rm -rf small
    perl -e '
      use strict;
      for my $a (0 .. 19) {
        for my $b (0 .. 9) {
          for my $c (0 .. 9) {
            my $dir = "small/a$a/b$b/c$c";
            system("mkdir", "-p", $dir) == 0 or die "mkdir $dir";
            for my $f (0 .. 99) {
              my $n = (($a * 10 + $b) * 10 + $c) * 100 + $f;
              open(my $out, ">", "$dir/f$f.c") or die "$dir/f$f.c: $!";
              print $out "/* file $n */\n#include <stdio.h>\n\n",
                         "int f$n(int x) // scaled\n{\n    return x * $n + ", $n % 7, ";\n}\n",
                         ("\n" x ($n % 3)), "/* ", ("word " x ($n % 40)), "*/\n";
              close($out);
            }
          }
        }
      }'
    finish small "$stamp"
    ;;
  specs)
    stamp="generated-1"
    done_with specs "$stamp" && continue
    log "generating 2,000 small folders"
    rm -rf specs
    for i in $(seq 1 2000); do
      mkdir -p "specs/d$i/sub"
      printf 'int a%d; /* a */\n' "$i" > "specs/d$i/a.c"
      printf '// b\nint b%d;\n' "$i" > "specs/d$i/b.h"
      printf 'notes\n' > "specs/d$i/notes.txt"
      printf 'int c%d;\n' "$i" > "specs/d$i/sub/c.c"
    done
    finish specs "$stamp"
    ;;
  *)
    log "no tree named $tree (linux, perl, small, specs)"
    exit 2
    ;;
  esac
done
for tree in linux perl small specs; do
  [ -f ".stamp-$tree" ] && echo "$tree $(cat ".stamp-$tree")"
done > MANIFEST
log "trees in $trees: $(cut -d' ' -f1 MANIFEST | tr '\n' ' ')"
