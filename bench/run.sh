#!/usr/bin/env bash
# Times brevimar against the floor programs and the peer counters on the
# benchmark trees, warm cache, all in one run, and prints a table of wall and
# CPU times, ratios to the read-only walk, and peak memory.
#
#   bench/run.sh [--quick] [CORPUS_DIR [TREE...]]
#
# CORPUS_DIR defaults to /work/corpus and is built (or brought up to date) with
# the shared make-corpus.sh; TREE defaults to "linux small". --quick leaves out
# cloc and ohcount, which take minutes per tree and run once each.
#
# Needs: hyperfine, GNU time, taskset, cmake, a C and a C++ compiler, python3;
# cloc and ohcount unless --quick (Debian: apt-get install hyperfine time cloc
# ohcount). The shared bench material is looked for in ../shared beside the
# repository, or where BREVIMAR_SHARED points.
set -euo pipefail

quick=no
if [ "${1:-}" = --quick ]; then
  quick=yes
  shift
fi
top=$(cd "$(dirname "$0")/.." && pwd)
shared=${BREVIMAR_SHARED:-$top/../shared}
corpus=${1:-/work/corpus}
[ $# -gt 0 ] && shift
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(linux small)

for tool in hyperfine taskset cmake python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done
if [ "$quick" = no ]; then
  for tool in cloc ohcount; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed (or give --quick)" >&2; exit 2; }
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$shared/bench/make-corpus.sh" "$corpus" >&2
cmake -S "$top" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBREVIMAR_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target brevimar >/dev/null
cp -r "$shared/bench/floor" "$work/floor"
make -s -C "$work/floor" >/dev/null

brevimar=$work/build/brevimar
floor=$work/floor
scc=$shared/bench/peers/scc
extensions=c,C,cc,cxx,cpp,h,hh,hpp,java,jav,pl,pm,cgi,sql,pas,dpr

# Runs a command once under GNU time and appends "NAME<tab>wall user sys peak-KiB".
once() {
  local name=$1 out=$2
  shift 2
  /usr/bin/time -f '%e %U %S %M' -o "$work/figures" "$@" >/dev/null 2>&1 || true
  printf '%s\t%s\n' "$name" "$(tail -n 1 "$work/figures")" >> "$out"
}

for tree in "${trees[@]}"; do
  dir=$corpus/$tree
  [ -d "$dir" ] || { echo "bench: no tree $dir" >&2; exit 2; }
  names=("brevimar, all workers" "brevimar, one worker" "walkread" "walkread -j 0"
         "walkclassify" "walkclassify -j 0" "scc")
  commands=("$brevimar -r '$dir/*'" "taskset -c 0 $brevimar -r '$dir/*'"
            "$floor/walkread $dir" "$floor/walkread -j 0 $dir"
            "$floor/walkclassify $dir" "$floor/walkclassify -j 0 $dir"
            "$scc -i $extensions --no-gitignore --no-ignore $dir")
  arguments=()
  for i in "${!names[@]}"; do
    arguments+=(--command-name "${names[$i]}" "${commands[$i]}")
  done
  echo "== $tree: timing" >&2
  hyperfine --shell=none --warmup 1 --runs 10 --export-json "$work/$tree.json" "${arguments[@]}" >&2

  echo "== $tree: peak memory" >&2
  : > "$work/$tree.once"
  for i in "${!names[@]}"; do
    eval "set -- ${commands[$i]}"
    once "${names[$i]}" "$work/$tree.once" "$@"
  done

  : > "$work/$tree.slow"
  if [ "$quick" = no ]; then
    # The slow peers take minutes: one run each gives all their figures.
    echo "== $tree: cloc and ohcount, once each" >&2
    once cloc "$work/$tree.slow" cloc --quiet "$dir"
    once ohcount "$work/$tree.slow" ohcount "$dir"
  fi
done

python3 - "$work" "$(nproc)" "${trees[@]}" <<'TABLE'
import json, os, statistics, sys

work, cores, trees = sys.argv[1], sys.argv[2], sys.argv[3:]


def figures(path):
    """name -> (wall, user, sys, peak KiB), from the lines that once() wrote."""
    table = {}
    for line in open(path):
        name, _, values = line.rstrip("\n").partition("\t")
        parts = values.split()
        if len(parts) == 4:
            table[name] = tuple(float(v) for v in parts)
    return table


print(f"brevimar benchmark, {cores} processors, warm cache; medians of 10 runs (cloc and ohcount: one run)")
for tree in trees:
    results = json.load(open(os.path.join(work, f"{tree}.json")))["results"]
    peaks = figures(os.path.join(work, f"{tree}.once"))
    rows = [(r["command"], statistics.median(r["times"]), r["user"], r["system"],
             peaks.get(r["command"], (0, 0, 0, 0))[3]) for r in results]
    rows += [(name, *f) for name, f in figures(os.path.join(work, f"{tree}.slow")).items()]
    wall = {row[0]: row[1] for row in rows}
    walk, walk_all = wall["walkread"], wall["walkread -j 0"]
    print()
    print(tree)
    print(f"{'command':<24}{'wall s':>9}{'user s':>9}{'sys s':>9}{'/walkread':>11}{'/walkread -j 0':>16}{'peak MiB':>10}")
    for name, seconds, user, system, peak in rows:
        print(f"{name:<24}{seconds:>9.3f}{user:>9.3f}{system:>9.3f}"
              f"{seconds / walk:>11.2f}{seconds / walk_all:>16.2f}{peak / 1024:>10.1f}")
TABLE
