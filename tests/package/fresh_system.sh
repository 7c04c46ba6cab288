#!/usr/bin/env bash
# Follows the README on a fresh machine: makes a minimal Debian 12 with
# debootstrap, from the Debian mirror that this machine's apt sources name,
# installs git in it and nothing else, clones the commit into a folder of mode
# 0700 there (root's home) and runs, as root, the Quick start's two commands
# exactly as the README writes them, then its package step with the real
# apt-get and its install from the sources into /usr/local, each with its
# uninstall. Says which packages the steps installed. Everything it made is
# unmounted and removed at the end, also when a step fails.
#   tests/package/fresh_system.sh [COMMIT]     (as root; default: HEAD)
# Needs debootstrap (installed when missing) and the network to the mirror;
# takes a few minutes.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
commit=$(git -C "$source_dir" rev-parse --verify "${1:-HEAD}^{commit}")
suite=bookworm
if [ "$(id -u)" != 0 ]; then
  echo "fresh_system: run as root: debootstrap, mount and chroot need it" >&2
  exit 1
fi
"$source_dir/scripts/need" debootstrap debian-archive-keyring

# The first Debian archive that apt's sources name, one-line (.list) or
# deb822 (.sources): the one with the suite of Debian 12, else the first of a
# release's own suite (not -updates or -security), which serves every suite.
apt_sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && apt_sources+=("$file")
done
mirror=
if [ ${#apt_sources[@]} -gt 0 ]; then
  mirror=$(awk -v suite="$suite" '
    function consider(types, uris, suites,   u, s, nu, ns, i, j) {
      if (types !~ /(^| )deb( |$)/) return
      nu = split(uris, u, " "); ns = split(suites, s, " ")
      for (i = 1; i <= nu; i++) {
        if (u[i] !~ /^(https?|ftp|file):/) continue
        for (j = 1; j <= ns; j++) {
          if (s[j] == suite && exact == "") exact = u[i]
          if (s[j] !~ /[-\/]/ && release == "") release = u[i]
        }
      }
    }
    function stanza() { if (uris != "") consider(types, uris, suites); types = uris = suites = ""; enabled = 1 }
    FNR == 1 { stanza() }
    FILENAME ~ /\.list$/ {
      sub(/#.*/, "")
      if ($1 != "deb") next
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      consider("deb", $i, $(i + 1))
      next
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { stanza(); next }
    {
      field = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (field == "types:") types = value
      else if (field == "uris:") uris = value
      else if (field == "suites:") suites = value
      else if (field == "enabled:" && tolower(value) == "no") uris = "-"
    }
    END { stanza(); print (exact != "" ? exact : release) }
  ' "${apt_sources[@]}")
fi
[ -n "$mirror" ] || { echo "fresh_system: the apt sources name no Debian archive (${apt_sources[*]})" >&2; exit 1; }

work=$(mktemp -d)
root=$work/root
log=$work/log
mounted=()
# Unmounts what was mounted, newest first, and what debootstrap may have left
# mounted when it failed; removes the folder only when nothing is mounted
# below it any more, so that no file of the host's /dev or /proc is touched.
clean_up() {
  local status=$? point left
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  while IFS= read -r point; do
    umount -l "$point" || true
  done < <(awk -v below="$work/" 'index($5, below) == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  left=$(awk -v below="$work/" 'index($5, below) == 1 { print $5 }' /proc/self/mountinfo)
  if [ -n "$left" ]; then
    echo "fresh_system: still mounted, $work is left in place:"$'\n'"$left" >&2
    exit 1
  fi
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

step() { echo "fresh_system: $*"; }
fail() { echo "fresh_system: $*" >&2; exit 1; }

step "debootstrap --variant=minbase $suite from $mirror"
started=$SECONDS
debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$log" 2>&1 ||
  { tail -n 30 "$log" >&2; fail "debootstrap failed"; }
step "made in $((SECONDS - started)) s"

mount_in_root() {
  local target=$root/$1
  shift
  mount "$@" "$target"
  mounted+=("$target")
}
mount_in_root proc -t proc proc
mount_in_root sys -t sysfs sysfs
mount_in_root dev --bind /dev
mount_in_root dev/pts --bind /dev/pts
# The host's resolver, so that apt reaches the mirror by its name.
[ -e "$root/etc/resolv.conf" ] || : > "$root/etc/resolv.conf"
mount_in_root etc/resolv.conf --bind /etc/resolv.conf

# Runs the shell text $1 in the new system as root logging in would: a clean
# environment, in folder $2 (default: root's home).
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -euo pipefail -c "cd ${2:-/root}"$'\n'"$1"
}
installed() { in_root "dpkg-query -W -f '\${db:Status-Abbrev} \${Package}\n'" | awk '$1 == "ii" { print $2 }' | sort; }

step "apt-get install git"
in_root 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends git' \
  > "$log" 2>&1 || { tail -n 30 "$log" >&2; fail "git could not be installed"; }
before=$(installed)

# The clone, as a user makes one, in root's home, which no other user may
# enter: the tests that run as another user must not need the way to it.
chmod 0700 "$root/root"
clone=/root/brevimar
git clone -q --no-local "$source_dir" "$root$clone"
git -C "$root$clone" checkout -q --detach "$commit"

blocks=$work/blocks
mkdir "$blocks"
awk -v dir="$blocks" -f "$source_dir/tests/package/readme_blocks.awk" "$root$clone/README.md"
block() {
  local found=("$blocks"/[0-9][0-9]-"$1")
  [ -f "${found[0]}" ] || fail "the README marks no block \"$1\""
  cat "${found[0]}"
}
run_block() {
  local name=$1 text
  text=$(block "$name")
  step "the README's $name:"$'\n'"$text"
  started=$SECONDS
  in_root "$text" "$clone" || { echo; fail "the README's $name failed"; }
  # The sample run's output ends without a line feed.
  echo
  step "$name: $((SECONDS - started)) s"
  [ -z "$(in_root 'git status --porcelain' "$clone")" ] || fail "the README's $name left the clone other than clean"
}

run_block quick-start
run_block all-tests

run_block package
depends=$(in_root "dpkg-query -W -f '\${Depends}' brevimar")
[[ $depends == *libc6* ]] || fail "the package installed depends on no libc6: \"$depends\""
[[ $(in_root 'brevimar -h') == "brevimar version "* ]] || fail "the installed package's brevimar does not run"
in_root 'apt-get remove -y -q brevimar' > "$log" 2>&1 || { cat "$log" >&2; fail "apt-get remove brevimar failed"; }

run_block source-install
[[ $(in_root '/usr/local/bin/brevimar -h') == "brevimar version "* ]] || fail "brevimar installed from the sources does not run"
run_block source-uninstall
left=$(in_root 'find /usr/local -type f')
[ -z "$left" ] || fail "the uninstall left:"$'\n'"$left"

added=$(comm -13 <(printf '%s\n' "$before") <(installed) | tr '\n' ' ')
step "the README's steps installed: ${added% }"
step "passed on a fresh Debian 12 ($suite, minbase and git) for commit ${commit:0:12}"
