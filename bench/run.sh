#!/usr/bin/env bash
# Times whole runs of the release binary over a photo tree, next to GNU find listing
# the same JPEGs and a Python os.scandir script doing the same job. The commands take
# turns, one run each per round, so that a slow spell of the machine hits them all
# alike; the table gives each command's median and its ratio to the dry run at info.
#
#   bench/run.sh [options]
#     --entries N      size of the tree made by bench/mktree.py (default 1000000)
#     --seed S         its seed (default 1)
#     --tree DIR       time this tree instead (made if missing; may be a mount point)
#     --rounds R       rounds of timed runs (default 7)
#     --cold           drop the page, dentry and inode caches before every run (root)
#     --cpus LIST      run every command under taskset -c LIST
#     --real           add a real run (-dryRun=false) on a fresh copy of the tree, and
#                      a dry run on a copy as fresh (dry-fresh), to compare it with
#     --real-restore CMD  the real run on the tree itself instead, CMD restoring it before
#                      each run (share.sh: the tree is a mount of a folder CMD refills)
#     --floor PATH     add a system-call floor program, run as PATH -m seq|par ROOT
#     --binary PATH    the binary to time (default: build/bench/Fernhollow, made by
#                      the bench preset: cmake --preset bench && cmake --build --preset bench)
#     --only NAMES     comma-separated subset of: info,debug,find,python,real,dry-fresh,floor-seq,
#                      floor-par, info-cpu0 (the dry run at info under taskset -c 0,
#                      beside the others: for file systems where CPUs should not matter)
#
# Needs hyperfine (apt-get install -y hyperfine) and python3. Peak memory of one dry
# run at info comes from /usr/bin/time -v (apt-get install -y time).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

entries=1000000
seed=1
tree=""
rounds=7
cold=0
cpus=""
real=0
restore=""
floor=""
binary=""
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --entries) entries=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    --cpus) cpus=$2; shift 2 ;;
    --real) real=1; shift ;;
    --real-restore) real=1; restore=$2; shift 2 ;;
    --floor) floor=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is missing (apt-get install -y hyperfine)" >&2; exit 1; }
if [ "$cold" = 1 ] && [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: --cold drops the caches and needs root" >&2
  exit 1
fi

if [ -z "$binary" ]; then
  binary=$repo/build/bench/Fernhollow
  # The bench preset: the optimised binary and the micro-benchmarks, nothing else.
  (cd "$repo" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
fi

[ -n "$tree" ] || tree=/tmp/fernhollow-bench-$entries-$seed
if [ ! -d "$tree" ]; then
  echo "making $tree ($entries entries, seed $seed)..." >&2
  python3 "$here/mktree.py" --entries "$entries" --seed "$seed" "$tree" >&2
fi
copy=$tree.copy

# name|command|prepare
prefix=""
[ -n "$cpus" ] && prefix="taskset -c $cpus "
drop="sync; echo 3 > /proc/sys/vm/drop_caches"
prepare=""
[ "$cold" = 1 ] && prepare=$drop
cases=(
  "info|${prefix}$binary -imagesRootPath=$tree|$prepare"
  "debug|${prefix}$binary -imagesRootPath=$tree -logLevel=debug|$prepare"
  "find|${prefix}find $tree ! -type d ( -iname *.jpg -o -iname *.jpeg ) ! -name .*|$prepare"
  "info-cpu0|taskset -c 0 $binary -imagesRootPath=$tree|$prepare"
  "python|${prefix}python3 $here/orphans_scandir.py $tree|$prepare"
)
if [ -n "$floor" ]; then
  cases+=("floor-seq|${prefix}$floor -m seq $tree|$prepare")
  cases+=("floor-par|${prefix}$floor -m par $tree|$prepare")
fi
if [ "$real" = 1 ]; then
  fresh="rm -rf $copy && cp -a $tree $copy"
  target=$copy
  if [ -n "$restore" ]; then
    fresh=$restore
    target=$tree
  fi
  [ "$cold" = 1 ] && fresh="$fresh && $drop"
  # The dry run on a copy just as fresh: new files cost a file system more on their first
  # examination than on later ones, and the real run only ever meets new ones.
  cases+=("dry-fresh|${prefix}$binary -imagesRootPath=$target|$fresh")
  cases+=("real|${prefix}$binary -imagesRootPath=$target -dryRun=false|$fresh")
fi
if [ -n "$only" ]; then
  kept=()
  for c in "${cases[@]}"; do
    case ",$only," in *",${c%%|*},"*) kept+=("$c") ;; esac
  done
  cases=("${kept[@]}")
else
  # Only on request: on a local disk it is the floor-seq comparison's business.
  kept=()
  for c in "${cases[@]}"; do [ "${c%%|*}" = info-cpu0 ] || kept+=("$c"); done
  cases=("${kept[@]}")
fi

out=$(mktemp -d /tmp/fernhollow-bench-results-XXXXXX)
timeOne() {  # round name command prepare
  local args=(-N --runs 1 --output=null --export-json "$out/$1-$2.json" -n "$2")
  [ -n "$4" ] && args+=(--prepare "sh -c '$4'")
  hyperfine "${args[@]}" "$3" >/dev/null
}

if [ "$cold" = 0 ]; then
  for c in "${cases[@]}"; do
    IFS='|' read -r name command prep <<<"$c"
    timeOne warmup "$name" "$command" "$prep"
  done
fi
for round in $(seq 1 "$rounds"); do
  for c in "${cases[@]}"; do
    IFS='|' read -r name command prep <<<"$c"
    timeOne "$round" "$name" "$command" "$prep"
  done
done

rss=""
realRss=""
if [ -x /usr/bin/time ]; then
  [ "$cold" = 1 ] && sh -c "$drop"
  rss=$(/usr/bin/time -f %M $prefix "$binary" -imagesRootPath="$tree" 2>&1 >/dev/null | tail -1)
  if [ "$real" = 1 ]; then
    IFS='|' read -r _ realCommand realPrepare <<<"${cases[-1]}"
    sh -c "$realPrepare"
    set -f
    realRss=$(/usr/bin/time -f %M $realCommand 2>&1 >/dev/null | tail -1)
    set +f
  fi
fi
[ "$real" = 1 ] && [ -z "$restore" ] && rm -rf "$copy"

names=""
for c in "${cases[@]}"; do names="$names${c%%|*},"; done
python3 - "$out" "$rounds" "$tree" "$rss" "$cold" "$cpus" "$names" "$realRss" <<'EOF'
import json, os, statistics, sys
out, rounds, tree, rss, cold, cpus, names, realRss = sys.argv[1:9]
order = [name for name in names.split(",") if name]
times = {name: [] for name in order}
for round_ in range(1, int(rounds) + 1):
    for name in order:
        with open(os.path.join(out, "%d-%s.json" % (round_, name))) as f:
            times[name].append(json.load(f)["results"][0]["times"][0])
medians = {name: statistics.median(values) for name, values in times.items()}
base = medians.get("info")
print("tree %s, %s cache, %s, %s rounds, %d CPUs usable (nproc)" % (
    tree, "cold" if cold == "1" else "warm", "taskset -c " + cpus if cpus else "all CPUs",
    rounds, len(os.sched_getaffinity(0))))
print()
find = medians.get("find")
print("| command | median s | min s | max s | ratio to info |" + (" ratio to find |" if find else ""))
print("|---|---|---|---|---|" + ("---|" if find else ""))
for name in order:
    values = times[name]
    ratio = "%.2f" % (medians[name] / base) if base else "-"
    row = "| %s | %.3f | %.3f | %.3f | %s |" % (name, medians[name], min(values), max(values), ratio)
    if find:
        row += " %.2f |" % (medians[name] / find)
    print(row)
if rss:
    print()
    print("peak RSS of one dry run at info: %.1f MiB" % (int(rss) / 1024.0))
if "real" in medians and "dry-fresh" in medians:
    print()
    print("real run / dry run on an equally fresh copy: %.2f" % (medians["real"] / medians["dry-fresh"]))
if realRss:
    print("peak RSS of one real run: %.1f MiB" % (int(realRss) / 1024.0))
EOF
rm -rf "$out"
