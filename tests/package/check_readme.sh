#!/usr/bin/env bash
# Follows the README as a new user would, on a copy of the sources made a
# fresh repository: runs every block marked "<!-- README test: NAME -->" in
# the README's order, and fails when one of them fails, when what it should
# leave is not there, or when it leaves the work tree other than clean
# ("git status" shows nothing). Nothing is written outside a temporary
# folder: every /usr/local in a block stands for a folder in it, and the
# package block's "apt-get install" only checks the package it is given.
# Also checks that every version the README and CHANGELOG.md name is the
# project's, and that the manual page shows the README's sample run. The
# block of scripts/test is left to tests/package/fresh_system.sh.
#   check_readme.sh SOURCE_DIR VERSION
# Exits with 77 (skipped) where SOURCE_DIR is not a git work tree.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
version=$2
readme=$source_dir/README.md
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git work tree: the README's steps were not followed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/log
fail() { echo "$*"; [ -s "$log" ] && { echo "--- its output:"; tail -n 40 "$log"; }; exit 1; }

# Every version named: in the banner, the archives' and the package's names,
# lintian's report, and the newest heading of the changelog.
while IFS= read -r named; do
  [ "${named##*[ _-]}" = "$version" ] || fail "README.md names $named, but the version is $version"
done < <(grep -oE '(brevimar|for) version [0-9][0-9.]*[0-9]|brevimar[-_][0-9][0-9.]*[0-9]' "$readme")
newest=$(sed -n 's/^## \([^ ]*\).*/\1/p' "$source_dir/CHANGELOG.md" | sed -n 1p)
[ "$newest" = "$version" ] || fail "CHANGELOG.md's newest version is $newest, but the version is $version"

# The marked blocks, each into blocks/NUMBER-NAME, with the indentation of
# its fence taken off; names in order in the list "order".
mkdir "$work/blocks"
awk -v dir="$work/blocks" -f "$(dirname "${BASH_SOURCE[0]}")/readme_blocks.awk" "$readme"
ls "$work/blocks" > "$work/order"

# The sources as a clone has them, and a commit of a known date, so that the
# manual page's date can be checked: the day after the newest dated version of
# the changelog, for it dates the undated newest one and lintian wants the
# newest entry the latest; the day after that when it is today, so that a
# page dated by the clock does not pass.
clone=$work/clone
mkdir "$clone"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$source_dir/$file" ] && printf '%s\0' "$file"; done |
  tar -C "$source_dir" --null -T - -cf - | tar -C "$clone" -xf -
last_dated=$(sed -n 's/^## [^ ]* (\([0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\))$/\1/p' "$source_dir/CHANGELOG.md" | sed -n 1p)
commit_day=$(date -u -d "${last_dated:-2001-02-02} + 1 day" +%F)
[ "$commit_day" != "$(date -u +%F)" ] || commit_day=$(date -u -d "$commit_day + 1 day" +%F)
commit_date="${commit_day}T04:05:06Z"
(cd "$clone" && git init -q && git add -A &&
 GIT_AUTHOR_NAME=readme GIT_AUTHOR_EMAIL=readme@example.org GIT_AUTHOR_DATE=$commit_date \
 GIT_COMMITTER_NAME=readme GIT_COMMITTER_EMAIL=readme@example.org GIT_COMMITTER_DATE=$commit_date \
   git -c core.hooksPath=/dev/null commit -q -m "the sources")
unset SOURCE_DATE_EPOCH

root=$work/root
mkdir "$root"
host_arch=$(uname -m)
case $host_arch in armv7l|armv8l) host_arch=armhf ;; i?86) host_arch=i686 ;; esac
deb_arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)

# Runs block FILE in folder DIR, as written but for the temporary prefix and
# the host's processor, after the shell text PRELUDE.
run_block() {
  local file=$1 dir=$2 prelude=${3:-} text
  text=$(cat "$file")
  text=${text//"/usr/local"/"$root/usr/local"}
  text=${text//"-linux-x86_64"/"-linux-$host_arch"}
  text=${text//"_amd64.deb"/"_$deb_arch.deb"}
  (cd "$dir" && bash -euo pipefail -c "$prelude"$'\n'"$text") > "$log" 2>&1 ||
    fail "the README's block ${file##*/} failed:"$'\n'"$text"
}

clean() {
  local status
  status=$(git -C "$clone" status --porcelain)
  [ -z "$status" ] || { echo "after the README's block $1, git status shows:"; echo "$status"; exit 1; }
}

sample=$work/sample
mkdir "$sample"
ran=() skipped=()
while IFS= read -r block; do
  file=$work/blocks/$block
  name=${block#*-}
  : > "$log"
  case $name in
  quick-start)
    run_block "$file" "$clone"
    [ -x "$clone/build/brevimar" ] || fail "the quick start built no build/brevimar"
    dated=$(sed -n 1p "$clone/build/brevimar.1")
    [[ $dated == ".TH BREVIMAR 1 $commit_day "* ]] || fail "the manual page is not dated by the last commit: $dated"
    ;;
  all-tests)
    # This test is one of the tests it runs; tests/package/fresh_system.sh
    # follows it, on a fresh system.
    echo "the block $name runs this test itself: it was not followed here"
    skipped+=("$name")
    continue
    ;;
  file_*)
    cp "$file" "$sample/${name#file_}"
    ;;
  output)
    command=$(sed -n '1s/^\$ //p' "$file")
    [ -n "$command" ] || fail "the sample output does not begin with \$ and its command"
    expected=$(sed 1d "$file" | sed 's/^Elapsed time: [0-9.]* s$/Elapsed time: # s/')
    got=$(cd "$sample" && PATH=$clone/build:$PATH bash -c "$command" | sed 's/^Elapsed time: [0-9.]* s$/Elapsed time: # s/') ||
      fail "the README's sample command failed: $command"
    [ "$got" = "$expected" ] || { echo "the README's sample prints instead:"; echo "$got"; exit 1; }
    # The manual page shows the same run, escaped for roff.
    page=$(sed -n '/^\.EX$/,/^\.EE$/p' "$clone/build/brevimar.1" | sed '1d;$d' | sed 's/\\&//g; s/\\-/-/g')
    page_expected=$(printf '$ %s\n%s\n' "$command" "$(sed 1d "$file")")
    [ "$page" = "$page_expected" ] || { echo "the manual page's sample run is instead:"; echo "$page"; exit 1; }
    ;;
  archive-install)
    # The archive as a user downloads it, made by scripts/release for the host.
    (cd "$clone" && scripts/release dist "$host_arch") > "$log" 2>&1 || fail "scripts/release $host_arch failed"
    clean "scripts/release"
    mkdir "$work/download"
    cp "$clone/dist/brevimar-$version-linux-$host_arch.tar.gz" "$clone/dist/SHA256SUMS" "$work/download/"
    run_block "$file" "$work/download"
    "$root/usr/local/bin/brevimar" -h > "$log" || fail "the binary installed from the archive does not run"
    [ -f "$root/usr/local/share/man/man1/brevimar.1" ] || fail "the archive install put no manual page"
    ;;
  archive-uninstall|source-uninstall)
    run_block "$file" "$clone"
    left=$(find "$root" -type f -o -type l -o -path "$root/usr/local/share/doc/*")
    [ -z "$left" ] || fail "the uninstall ($name) left:"$'\n'"$left"
    ;;
  source-install)
    run_block "$file" "$clone"
    for installed in bin/brevimar share/man/man1/brevimar.1.gz share/doc/brevimar/README.md; do
      [ -f "$root/usr/local/$installed" ] || fail "cmake --install put no $installed"
    done
    ;;
  package)
    # apt-get install only looks at the package it is given.
    run_block "$file" "$clone" \
      'apt-get() { [ "$1" = install ] && dpkg-deb --field "$2" Package Version > "'"$work"'/installed"; }'
    [ "$(cat "$work/installed")" = "Package: brevimar"$'\n'"Version: $version" ] ||
      fail "the package block installed: $(cat "$work/installed")"
    ;;
  maintainer)
    if ! command -v lintian >/dev/null; then
      echo "lintian is not installed: the block $name was not followed"
      skipped+=("$name")
      continue
    fi
    # What lintian says is kept, for it must say nothing.
    run_block "$file" "$clone" 'lintian() { command lintian "$@" | tee "'"$work"'/lintian"; }'
    [ ! -s "$work/lintian" ] || fail "lintian on the package with a maintainer:"$'\n'"$(cat "$work/lintian")"
    ;;
  *)
    fail "README.md marks a block \"$name\" that this test cannot follow"
    ;;
  esac
  clean "$name"
  ran+=("$name")
done < "$work/order"

# A block that lost its mark would no longer be followed.
for wanted in quick-start all-tests output archive-install archive-uninstall source-install source-uninstall package maintainer; do
  [[ " ${ran[*]} ${skipped[*]} " == *" $wanted "* ]] || fail "README.md marks no block \"$wanted\""
done
echo "README steps followed: ${ran[*]}"
