#!/bin/sh
# Runs a program of the Windows build under wine: the emulator that CMake
# lists the tests with and that ctest runs each test through.
#   sh cmake/run-under-wine.sh PROGRAM.exe [ARGUMENT...]
#
# Wine is quiet but for its errors about memory, of which one is looked for.
# Three things of wine's are dealt with here:
#
# - Wine maps a page that every Windows process has at a fixed address (the
#   shared user data, at 0x7ffe0000). Linux may have put the heap of wine's
#   loader there: the loader is linked at 0x7d000000, its heap begins
#   anywhere in the gigabyte above it, and Debian's wine has no preloader to
#   keep the page free. About one start in two thousand then ends at once,
#   with status 1, nothing printed and "failed to map the shared user data"
#   among wine's errors. Where the system allows it, the processes of the
#   run are placed without randomisation (setarch -R), so that the heap
#   follows the loader.
# - Where it does not, a start that ended so is made again, twice at most:
#   the program had not begun, so nothing of it runs twice.
# - The first wine process of a prefix starts the wine server and the
#   session's own processes, which keep the standard streams they were given
#   until the server ends, when the last wine process of the prefix has
#   ended, whichever build it belongs to. Given ctest's pipes, they would
#   keep the test open all that time: the program writes to files, which go
#   to this script's own streams once it has ended.
set -u
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT

placed=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
  placed="setarch $(uname -m) -R"
fi

attempt=1
while :; do
  # The program ends with this script, as when ctest ends a test that has
  # run too long.
  WINEDEBUG=-all,err+virtual $placed setpriv --pdeathsig KILL wine "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -ne 1 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ] ||
     ! grep -q "failed to map the shared user data" "$err"; then
    break
  fi
  attempt=$((attempt + 1))
  echo "run-under-wine: wine could not start $1 (the shared user data's page was taken): starting it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
