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
# Needs: hyperfine, GNU time, taskset, cmake, a C and a C++ compiler; cloc and
# ohcount unless --quick (Debian: apt-get install hyperfine time cloc ohcount).
# The shared bench material is looked for in ../shared beside the repository,
# or where BREVIMAR_SHARED points.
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

  if [ "$quick" = no ]; then
    slow_names=("cloc" "ohcount")
    slow_commands=("cloc --quiet $dir" "ohcount $dir")
    slow_arguments=()
    for i in "${!slow_names[@]}"; do
      slow_arguments+=(--command-name "${slow_names[$i]}" "${slow_commands[$i]}")
    done
    hyperfine --shell=none --runs 1 --export-json "$work/$tree-slow.json" "${slow_arguments[@]}" >&2
    names+=("${slow_names[@]}")
    commands+=("${slow_commands[@]}")
  fi

  echo "== $tree: peak memory" >&2
  : > "$work/$tree.memory"
  for i in "${!names[@]}"; do
    # Each command once more, under GNU time, for its peak resident set.
    eval "set -- ${commands[$i]}"
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || true
    printf '%s\t%s\n' "${names[$i]}" "$(tail -n 1 "$work/peak")" >> "$work/$tree.memory"
  done
done

python3 - "$work" "$(nproc)" "${trees[@]}" <<'EOF'
import json, os, statistics, sys

work, cores, trees = sys.argv[1], sys.argv[2], sys.argv[3:]
print(f"brevimar benchmark, {cores} processors, warm cache; medians of 10 runs (cloc and ohcount: one run)")
for tree in trees:
    results = []
    for name in (f"{tree}.json", f"{tree}-slow.json"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            results += json.load(open(path))["results"]
    peaks = dict(line.rstrip("\n").split("\t") for line in open(os.path.join(work, f"{tree}.memory")))
    wall = {r["command"]: statistics.median(r["times"]) for r in results}
    walk, walk_all = wall["walkread"], wall["walkread -j 0"]
    print()
    print(f"{tree}")
    print(f"{'command':<24}{'wall s':>9}{'user s':>9}{'sys s':>9}{'/walkread':>11}{'/walkread -j 0':>16}{'peak MiB':>10}")
    for r in results:
        name = r["command"]
        peak = peaks.get(name, "")
        peak = f"{int(peak) / 1024:.1f}" if peak.isdigit() else "-"
        print(f"{name:<24}{wall[name]:>9.3f}{r['user']:>9.3f}{r['system']:>9.3f}"
              f"{wall[name] / walk:>11.2f}{wall[name] / walk_all:>16.2f}{peak:>10}")
EOF
