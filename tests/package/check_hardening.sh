#!/usr/bin/env bash
# Reads the built binary's headers, dynamic symbols and the compiler switches
# recorded for each of its units, and fails when any of the hardening that
# Debian applies to its packages is missing. (Control flow protection leaves
# no note in the binary while the C library's start files carry none, so the
# switch is what shows it.)
#   check_hardening.sh BINARY FORTIFIED(yes|no) CONTROL_FLOW_PROTECTION(yes|no)
set -euo pipefail
binary=$1
fortified=$2
control_flow=$3

# Every output is read whole into a variable before it is matched.
header=$(readelf -h "$binary")
segments=$(readelf -lW "$binary")
dynamic=$(readelf -dW "$binary")
symbols=$(readelf --dyn-syms -W "$binary")
units=$(readelf -p .GCC.command.line "$binary" 2>&1 | grep 'GNU C' || true)

# A switch that every unit of the program was compiled with.
everywhere() {
  [ -n "$units" ] || return 1
  local unit
  while IFS= read -r unit; do
    [[ $unit == *" $1"* ]] || return 1
  done <<< "$units"
}

missing=()
[[ $header == *"DYN (Position-Independent Executable file)"* || $dynamic == *"Flags: "*PIE* ]] ||
  missing+=("a position-independent executable")
[[ $segments == *GNU_RELRO* ]] || missing+=("read-only relocations (relro)")
[[ $dynamic == *BIND_NOW* || $dynamic == *"Flags: NOW"* ]] || missing+=("immediate binding (now)")
[[ $symbols == *__stack_chk_fail* ]] || missing+=("the stack protector (__stack_chk_fail)")
everywhere -fstack-protector-strong || missing+=("-fstack-protector-strong in every unit")
everywhere -fstack-clash-protection || missing+=("stack clash protection in every unit")
if [ "$fortified" = yes ]; then
  [[ $symbols =~ __[a-z]+_chk ]] || missing+=("fortified calls (__*_chk)")
fi
if [ "$control_flow" = yes ]; then
  everywhere -fcf-protection || missing+=("control flow protection in every unit")
fi

if [ ${#missing[@]} -gt 0 ]; then
  printf 'not hardened: %s\n' "${missing[@]}"
  exit 1
fi
echo "hardened: PIE, relro, now, stack protector, stack clash protection$([ "$fortified" = yes ] && echo ", fortified calls")$([ "$control_flow" = yes ] && echo ", control flow protection")"
