#!/usr/bin/env bash
# Times brevimar against the floor (what reading the files costs, bench/floor.c)
# and against the other line counters found, on the benchmark trees, all in one
# run, and prints a table of wall and processor times, ratios and peak memory;
# the same figures go to a JSON file.
#
#   bench/run.sh [--quick] [--cold] [--runs N] [--trees DIR] [--peers DIR]
#                [--json FILE] [TREE...]
#
# TREE is a tree that bench/make-trees.sh builds (linux, perl, small, specs;
# default: linux small specs), made in --trees DIR (default
# ${XDG_CACHE_HOME:-~/.cache}/brevimar-bench) when missing, or the path of any
# folder. Peers (scc, tokei, cloc, ohcount) are looked for in --peers DIR and
# on PATH; a missing one is a row marked "not installed". --quick leaves out
# cloc and ohcount, which take minutes per tree and run once each. --cold drops
# the tree's files from the page cache before every run, so that each reads
# from the disk. The JSON goes to --json FILE (default: DIR/results.json).
#
# Needs: cmake, a C and a C++ compiler, hyperfine, python3, taskset, and
# apt-get for the trees; on Debian, the missing ones are installed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The comment above, without its marks, is the help text.
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }

quick=no cold=no runs=10 trees_dir=${XDG_CACHE_HOME:-$HOME/.cache}/brevimar-bench peers_dir= json=
trees=()
while [ $# -gt 0 ]; do
  case $1 in
  --quick) quick=yes ;;
  --cold) cold=yes ;;
  --runs) runs=$2; shift ;;
  --trees) trees_dir=$2; shift ;;
  --peers) peers_dir=$2; shift ;;
  --json) json=$2; shift ;;
  -h|--help) usage; exit 0 ;;
  -*) echo "bench: unknown option $1 (--help lists them)" >&2; exit 2 ;;
  *) trees+=("$1") ;;
  esac
  shift
done
[ ${#trees[@]} -gt 0 ] || trees=(linux small specs)
json=${json:-$trees_dir/results.json}
[ -z "$peers_dir" ] || PATH=$(cd "$peers_dir" && pwd):$PATH

if command -v dpkg >/dev/null; then
  "$top/scripts/need" cmake make gcc g++ hyperfine python3 util-linux
fi
for tool in cmake cc hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done
have_taskset=no
command -v taskset >/dev/null && have_taskset=yes

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "bench: building brevimar and the floor" >&2
cmake -S "$top" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBREVIMAR_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target brevimar list_extensions list_scans >/dev/null
cc -O2 -o "$work/floor" "$top/bench/floor.c" -lpthread
brevimar=$work/build/brevimar
# The floor and the peers read the files of brevimar's extensions, as its own
# language table lists them.
extensions=$("$work/build/list_extensions")
# The scan variants that this processor runs, fastest first; the first is the
# one brevimar picks by itself.
mapfile -t scans < <("$work/build/list_scans")
floor="$work/floor"
floor_read=("$floor" read -x "$extensions")
# The parallel walk with a descriptor table for each thread, as brevimar's
# threads have where the system gives them one.
have_own_tables=no
mkdir "$work/empty"
"${floor_read[@]}" -p 1 -u "$work/empty" >/dev/null 2>&1 && have_own_tables=yes

# Every row is NAME<tab>KIND<tab>COMMAND, KIND "timed" (hyperfine), "once" (one
# run, for the slow peers), "absent" (a peer not installed) or "unavailable".
rows_for() {
  local tree=$1 dir=$2 one=()
  [ "$have_taskset" = yes ] && one=(taskset -c 0)
  if [ "$tree" = specs ]; then
    {
      echo -r
      for sub in "$dir"/d*; do echo "$sub/*.c"; done
    } > "$work/specs.list"
    printf 'brevimar, 2000 specifications\ttimed\t%s @%s\n' "$brevimar" "$work/specs.list"
    if [ "$have_taskset" = yes ]; then
      printf 'brevimar, 2000 specifications, one processor\ttimed\t%s %s @%s\n' "${one[*]}" "$brevimar" "$work/specs.list"
    fi
    return
  fi
  printf 'brevimar\ttimed\t%s -r %s/*\n' "$brevimar" "$dir"
  printf 'read walk -p 0\ttimed\t%s -p 0 %s\n' "${floor_read[*]}" "$dir"
  if [ "$have_own_tables" = yes ]; then
    printf 'read walk -p 0, own tables\ttimed\t%s -p 0 -u %s\n' "${floor_read[*]}" "$dir"
  else
    printf 'read walk -p 0, own tables\tunavailable\t\n'
  fi
  if [ "$have_taskset" = yes ]; then
    # Two and four processors, where the machine has them: how the run grows
    # between one and all.
    local processors
    processors=$(nproc)
    [ "$processors" -ge 2 ] && printf 'brevimar, 2 processors\ttimed\ttaskset -c 0,1 %s -r %s/*\n' "$brevimar" "$dir"
    [ "$processors" -ge 4 ] && printf 'brevimar, 4 processors\ttimed\ttaskset -c 0-3 %s -r %s/*\n' "$brevimar" "$dir"
    printf 'brevimar, one processor\ttimed\t%s %s -r %s/*\n' "${one[*]}" "$brevimar" "$dir"
    # Each scan variant on its own, where there is more than one: what the
    # processor's widest instructions gain on one processor.
    if [ ${#scans[@]} -gt 1 ]; then
      local scan
      for scan in "${scans[@]}"; do
        printf 'brevimar, one processor, %s scan\ttimed\tenv BREVIMAR_SCAN=%s %s %s -r %s/*\n' \
          "$scan" "$scan" "${one[*]}" "$brevimar" "$dir"
      done
    fi
    printf 'read walk, one processor\ttimed\t%s %s %s\n' "${one[*]}" "${floor_read[*]}" "$dir"
  else
    printf 'brevimar, one processor\tunavailable\t\n'
    printf 'read walk, one processor\tunavailable\t\n'
  fi
  peer scc timed "scc -i $extensions --no-gitignore --no-ignore $dir"
  peer tokei timed "tokei --no-ignore $dir"
  if [ "$quick" = no ]; then
    peer cloc once "cloc --quiet $dir"
    peer ohcount once "ohcount $dir"
  fi
}

peer() {
  local name=$1 kind=$2 command=$3
  if command -v "$name" >/dev/null; then
    printf '%s\t%s\t%s\n' "$name" "$kind" "$(command -v "$name") ${command#* }"
  else
    printf '%s\tabsent\t\n' "$name"
  fi
}

for tree in "${trees[@]}"; do
  if [ -d "$tree" ]; then
    dir=$(cd "$tree" && pwd)
    name=$(basename "$dir")
  else
    name=$tree
    dir=$trees_dir/$tree
    [ -f "$trees_dir/.stamp-$tree" ] || bash "$top/bench/make-trees.sh" "$trees_dir" "$tree"
  fi
  rows_for "$name" "$dir" > "$work/$name.rows"

  timed=()
  while IFS=$'\t' read -r label kind command; do
    [ "$kind" = timed ] && timed+=(--command-name "$label" "$command")
  done < "$work/$name.rows"
  prepare=()
  [ "$cold" = yes ] && prepare=(--prepare "$floor evict -x $extensions $dir")
  echo "bench: $name, $runs runs each$([ "$cold" = yes ] && echo ", cold")" >&2
  hyperfine --shell=none --warmup 1 --runs "$runs" "${prepare[@]}" --export-json "$work/$name.json" \
    "${timed[@]}" >&2

  # Peak memory, and the slow peers' one run, outside hyperfine.
  : > "$work/$name.once"
  : > "$work/$name.peak"
  while IFS=$'\t' read -r label kind command; do
    read -r -a words <<< "$command"
    case $kind in
    timed)
      read -r kib _ <<< "$("$floor" peak "${words[@]}")"
      printf '%s\t%s\n' "$label" "$kib" >> "$work/$name.peak" ;;
    once)
      [ "$cold" = yes ] && "$floor" evict -x "$extensions" "$dir"
      read -r kib seconds <<< "$("$floor" peak "${words[@]}")"
      printf '%s\t%s\t%s\n' "$label" "$seconds" "$kib" >> "$work/$name.once" ;;
    esac
  done < "$work/$name.rows"
done

python3 - "$work" "$json" "$(nproc)" "$cold" "${trees[@]}" <<'TABLE'
import json, os, statistics, sys

work, json_path, processors, cold, trees = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes", sys.argv[5:]

def read_rows(path):
    rows = []
    for line in open(path):
        label, kind, _ = (line.rstrip("\n").split("\t") + ["", ""])[:3]
        rows.append((label, kind))
    return rows

def read_pairs(path):
    table = {}
    if os.path.exists(path):
        for line in open(path):
            parts = line.rstrip("\n").split("\t")
            table[parts[0]] = parts[1:]
    return table

# hyperfine gives every run's wall time, but only the mean of the user and
# system times: the wall column is a median, the other two are means.
report = {"processors": processors, "cache": "cold" if cold else "warm",
          "statistics": {"wall": "median", "user": "mean", "system": "mean"}, "trees": {}, "targets": []}
print(f"brevimar benchmark: {processors} processors, {'cold' if cold else 'warm'} cache; "
      f"wall time the median of hyperfine's runs, user and system time their means "
      f"(cloc and ohcount: one run)")
for tree in trees:
    name = os.path.basename(os.path.abspath(tree)) if os.path.isdir(tree) else tree
    results = {r["command"]: r for r in json.load(open(os.path.join(work, f"{name}.json")))["results"]}
    peaks = read_pairs(os.path.join(work, f"{name}.peak"))
    once = read_pairs(os.path.join(work, f"{name}.once"))
    rows = []
    for label, kind in read_rows(os.path.join(work, f"{name}.rows")):
        row = {"command": label, "status": kind}
        if kind == "timed":
            r = results[label]
            row.update(wall=statistics.median(r["times"]), user=r["user"], system=r["system"],
                       peak_mib=int(peaks[label][0]) / 1024 if label in peaks else None)
        elif kind == "once" and label in once:
            row.update(wall=float(once[label][0]), user=None, system=None, peak_mib=int(once[label][1]) / 1024)
        rows.append(row)
    wall = {row["command"]: row.get("wall") for row in rows}
    for row in rows:
        for floor in ("read walk -p 0", "read walk -p 0, own tables", "read walk, one processor"):
            if row.get("wall") is not None and wall.get(floor):
                row[f"per {floor}"] = row["wall"] / wall[floor]
    report["trees"][name] = rows

    print(f"\n{name}")
    print(f"{'command':<46}{'median s':>10}{'mean usr':>10}{'mean sys':>10}{'/read -p 0':>12}{'/read, 1':>10}{'peak MiB':>10}")
    for row in rows:
        if row["status"] in ("absent", "unavailable") or row.get("wall") is None:
            text = "not installed" if row["status"] == "absent" else "not available"
            print(f"{row['command']:<46}{text:>10}")
            continue
        cells = [f"{row['wall']:>10.3f}",
                 f"{row['user']:>10.3f}" if row["user"] is not None else f"{'':>10}",
                 f"{row['system']:>10.3f}" if row["system"] is not None else f"{'':>10}",
                 f"{row['per read walk -p 0']:>12.2f}" if "per read walk -p 0" in row else f"{'':>12}",
                 f"{row['per read walk, one processor']:>10.2f}" if "per read walk, one processor" in row else f"{'':>10}",
                 f"{row['peak_mib']:>10.1f}" if row.get("peak_mib") is not None else f"{'':>10}"]
        print(f"{row['command']:<46}" + "".join(cells))
    own = next((row for row in rows if row["command"] == "brevimar"), {}).get("per read walk -p 0, own tables")
    if own is not None:
        print(f"brevimar per read walk -p 0 with a descriptor table for each thread: {own:.2f}")

# The targets that the project holds itself to, where their trees were run.
def target(tree, command, floor, limit, what):
    rows = {row["command"]: row for row in report["trees"].get(tree, [])}
    if command in rows and floor in rows and rows[command].get("wall") and rows[floor].get("wall"):
        ratio = rows[command]["wall"] / rows[floor]["wall"]
        report["targets"].append({"what": what, "ratio": ratio, "limit": limit, "held": ratio <= limit})

target("linux", "brevimar", "read walk -p 0", 1.3, "linux, all processors, per read walk -p 0")
target("small", "brevimar", "read walk -p 0", 1.1, "small, all processors, per read walk -p 0")
target("linux", "brevimar, one processor", "read walk, one processor", 1.2, "linux, one processor, per serial read walk")
target("specs", "brevimar, 2000 specifications", "brevimar, 2000 specifications, one processor", 1.5,
       "2000 specifications, all processors per one")
linux = {row["command"]: row for row in report["trees"].get("linux", [])}
if linux.get("brevimar", {}).get("peak_mib") is not None:
    peak = linux["brevimar"]["peak_mib"]
    report["targets"].append({"what": "linux, peak MiB", "ratio": peak, "limit": 20, "held": peak <= 20})
if report["targets"]:
    print("\ntargets")
    for t in report["targets"]:
        print(f"{t['what']:<52}{t['ratio']:>7.2f}  at most {t['limit']:<5} {'held' if t['held'] else 'NOT HELD'}")
os.makedirs(os.path.dirname(os.path.abspath(json_path)), exist_ok=True)
with open(json_path, "w") as out:
    json.dump(report, out, indent=2)
print(f"\nfigures written to {json_path}")
TABLE
