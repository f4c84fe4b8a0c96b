#!/usr/bin/env bash
# Peak memory and time of dry runs over large trees, at the default level and at debug
# level, next to the parallel system-call floor of the same work (a plain C program
# that lists, examines and matches with all CPUs, and keeps nothing): how far memory
# grows with the collection, and whether time stays at the floor.
#
#   bench/memory.sh [options] [ENTRIES[:SEED] ...]   (default: 1000000 3000000 10000000)
#     --seed S         seed of the trees made by bench/mktree.py where none is given
#                      (default 3)
#     --floor PATH     the floor program, run as PATH -m par ROOT (required; build the
#                      yardstick with gcc -O2 -pthread -DNO_URING -o floor floor.c)
#     --rounds R       runs of each command per tree, taking turns (default 3)
#     --binary PATH    the binary (default build/bench/Fernhollow, made by the bench preset)
#
# Trees are made once, under /tmp (fernhollow-bench-ENTRIES-SEED), and kept: 10 million
# entries take about six minutes to make and as many inodes. Needs /usr/bin/time.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

seed=3
floor=""
rounds=3
binary=""
sizes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed=$2; shift 2 ;;
    --floor) floor=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --*) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 3000000 10000000)
[ -n "$floor" ] || { echo "memory.sh: --floor PATH is required" >&2; exit 2; }
if [ -z "$binary" ]; then
  binary=$repo/build/bench/Fernhollow
  (cd "$repo" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
fi

# Seconds and peak resident KiB of one run, all output to /dev/null.
measure() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }

echo "| entries | JPEGs | without RAW | command | median s | ratio to floor | peak MiB |"
echo "|---|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  entries=${size%%:*}
  treeSeed=$seed
  [ "$size" = "$entries" ] || treeSeed=${size#*:}
  tree=/tmp/fernhollow-bench-$entries-$treeSeed
  if [ ! -d "$tree" ]; then
    echo "making $tree ($entries entries, seed $treeSeed)..." >&2
    python3 "$here/mktree.py" --entries "$entries" --seed "$treeSeed" "$tree" >"$tree.made"
  fi
  counts=$(grep jpegs "$tree.made" 2>/dev/null | tail -1 || true)
  jpegs=$(sed -n 's/.*jpegs \([0-9]*\).*/\1/p' <<<"$counts")
  missing=$(sed -n 's/.*missing \([0-9]*\).*/\1/p' <<<"$counts")
  declare -A times=() peaks=()
  names=(floor info debug)
  # One unrecorded round, so that every command meets a warm cache.
  measure "$floor" -m par "$tree" >/dev/null
  for round in $(seq 1 "$rounds"); do
    for name in "${names[@]}"; do
      case $name in
        floor) read -r t m < <(measure "$floor" -m par "$tree") ;;
        info) read -r t m < <(measure "$binary" -imagesRootPath="$tree") ;;
        debug) read -r t m < <(measure "$binary" -imagesRootPath="$tree" -logLevel=debug) ;;
      esac
      times[$name]="${times[$name]:-} $t"
      peaks[$name]="${peaks[$name]:-} $m"
    done
  done
  python3 - "$entries" "${jpegs:-?}" "${missing:-?}" "${times[floor]}" "${times[info]}" "${times[debug]}" \
    "${peaks[floor]}" "${peaks[info]}" "${peaks[debug]}" <<'PY'
import statistics, sys
entries, jpegs, missing = sys.argv[1:4]
t = {n: [float(x) for x in sys.argv[4 + i].split()] for i, n in enumerate(("floor", "info", "debug"))}
m = {n: [int(x) for x in sys.argv[7 + i].split()] for i, n in enumerate(("floor", "info", "debug"))}
floor = statistics.median(t["floor"])
for n in ("floor", "info", "debug"):
    med = statistics.median(t[n])
    print("| %s | %s | %s | %s | %.2f | %.2f | %.1f |" % (entries, jpegs, missing, n, med, med / floor, max(m[n]) / 1024.0))
PY
  unset times peaks
done
