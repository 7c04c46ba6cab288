#!/usr/bin/env bash
# Makes the Debian changelog from small CHANGELOG.md texts with
# packaging/changelog.cmake and compares it with what Debian's format wants,
# case by case; a text in another form must stop the build.
#   check_changelog.sh SOURCE_DIR
set -euo pipefail
script=$1/packaging/changelog.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maintainer="Jane Doe <jane@example.org>"
newest="Wed, 23 Dec 2026 10:00:00 +0000"
failed=0

make_changelog() {
  printf '%s' "$1" > "$work/CHANGELOG.md"
  rm -f "$work/changelog"
  cmake -DMARKDOWN="$work/CHANGELOG.md" -DOUTPUT="$work/changelog" -DMAINTAINER="$maintainer" \
        -DDATE="$newest" -P "$script" > "$work/log" 2>&1
}

# CASE MARKDOWN EXPECTED: the changelog made from MARKDOWN is EXPECTED.
made() {
  if ! make_changelog "$2"; then
    echo "$1: failed:"; cat "$work/log"; failed=1; return
  fi
  local got
  got=$(cat "$work/changelog"; echo .)
  if [ "$got" != "$3." ]; then
    printf '%s: made\n%s\ninstead of\n%s\n' "$1" "${got%.}" "$3"; failed=1
  fi
}

# CASE MARKDOWN: MARKDOWN stops the build.
refused() {
  if make_changelog "$2"; then
    echo "$1: made a changelog:"; cat "$work/changelog"; failed=1
  fi
}

made "the introduction is left out, an item's next lines are indented by four" \
$'# Changes\n\nAn introduction.\n\n## 1.0\n\n- One item\n  on two lines.\n- Another.\n' \
$'brevimar (1.0) unstable; urgency=medium\n\n  * One item\n    on two lines.\n  * Another.\n\n'" -- $maintainer  $newest"$'\n'

made "an earlier version is dated midnight of its day, weekday and leap day right" \
$'## 1.1\n\n- New.\n\n## 1.0 (2024-02-29)\n\n- Old.\n\n## 0.9 (1999-12-31)\n\n- Older.\n' \
$'brevimar (1.1) unstable; urgency=medium\n\n  * New.\n\n'" -- $maintainer  $newest"$'\n\n'\
$'brevimar (1.0) unstable; urgency=medium\n\n  * Old.\n\n'" -- $maintainer  Thu, 29 Feb 2024 00:00:00 +0000"$'\n\n'\
$'brevimar (0.9) unstable; urgency=medium\n\n  * Older.\n\n'" -- $maintainer  Fri, 31 Dec 1999 00:00:00 +0000"$'\n'

made "what CMake's lists and variables would take stays as written" \
$'## 1.0\n\n- A; b [c] d] [e, ${HOME}, @PROJECT_VERSION@ and a\\\\b.\n' \
$'brevimar (1.0) unstable; urgency=medium\n\n  * A; b [c] d] [e, ${HOME}, @PROJECT_VERSION@ and a\\\\b.\n\n'" -- $maintainer  $newest"$'\n'

refused "an earlier version without its date" $'## 1.1\n\n- New.\n\n## 1.0\n\n- Old.\n'
refused "a line of another form" $'## 1.0\n\n### Added\n\n- New.\n'
refused "no version at all" $'# Changes\n\nNothing yet.\n'

[ "$failed" = 0 ] && echo "changelog cases checked"
exit "$failed"
