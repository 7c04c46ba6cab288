#!/usr/bin/env bash
# Reads the built binary's headers, dynamic symbols and the compiler switches
# recorded for each of its units, and fails when any of the hardening that
# Debian applies to its packages is missing. (Control flow protection leaves
# no note in the binary while the C library's start files carry none, so the
# switch is what shows it.) GCC records a unit's switches as
# "GNU C++20 12.2.0 -O3 ...", clang its whole command line, both in the
# section .GCC.command.line.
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
units=$(readelf -p .GCC.command.line "$binary" 2>&1 | grep -E 'GNU C|clang' || true)

# Whether every unit of the program was compiled with one of the switches
# WANTED: in each unit the last switch that matches FAMILY must be one of
# them, since a later one (-fno-stack-protector, -fcf-protection=none)
# undoes an earlier one on a command line.
everywhere() {
  local family=$1
  shift
  [ -n "$units" ] || return 1
  local unit word last wanted found
  while IFS= read -r unit; do
    last=
    for word in $unit; do
      # shellcheck disable=SC2053  # the family is a pattern
      [[ $word == $family ]] && last=$word
    done
    found=no
    for wanted in "$@"; do
      [ "$last" = "$wanted" ] && found=yes
    done
    [ "$found" = yes ] || return 1
  done <<< "$units"
}

missing=()
[[ $header == *"DYN (Position-Independent Executable file)"* || $dynamic == *"Flags: "*PIE* ]] ||
  missing+=("a position-independent executable")
[[ $segments == *GNU_RELRO* ]] || missing+=("read-only relocations (relro)")
[[ $dynamic == *BIND_NOW* || $dynamic == *"Flags: NOW"* ]] || missing+=("immediate binding (now)")
[[ $symbols == *__stack_chk_fail* ]] || missing+=("the stack protector (__stack_chk_fail)")
everywhere '-f*stack-protector*' -fstack-protector-strong -fstack-protector-all ||
  missing+=("-fstack-protector-strong in every unit")
everywhere '-f*stack-clash-protection' -fstack-clash-protection || missing+=("stack clash protection in every unit")
if [ "$fortified" = yes ]; then
  [[ $symbols =~ __[a-z]+_chk ]] || missing+=("fortified calls (__*_chk)")
fi
if [ "$control_flow" = yes ]; then
  everywhere '-fcf-protection*' -fcf-protection -fcf-protection=full ||
    missing+=("control flow protection in every unit")
fi

if [ ${#missing[@]} -gt 0 ]; then
  printf 'not hardened: %s\n' "${missing[@]}"
  exit 1
fi
echo "hardened: PIE, relro, now, stack protector, stack clash protection$([ "$fortified" = yes ] && echo ", fortified calls")$([ "$control_flow" = yes ] && echo ", control flow protection")"
