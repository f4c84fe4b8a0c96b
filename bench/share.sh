#!/usr/bin/env bash
# Times the scan on a stand-in network share: the benchmark tree mounted through the
# project's slow_share (tests/share), which answers every request after a fixed delay,
# many requests at once, with the kernel's caches off, as an NFS or SMB share mounted
# without attribute caching does. The dry run at info with all CPUs, the same under
# taskset -c 0, and GNU find listing the JPEGs take turns (run.sh), so that the ratios
# to find come from one run. Then, through slow_share, one more run of each with the
# requests it made counted: the requests, the most in flight at once, and the average in
# flight (requests times the delay, over the wall time).
#
#   bench/share.sh [options]
#     --entries N      size of the tree made by bench/mktree.py (default 20000)
#     --seed S         its seed (default 1)
#     --tree DIR       mount this tree instead (made if missing)
#     --delay-us N     delay of every request (default 1000: a 1 ms round trip)
#     --rounds R       rounds of timed runs (default 5)
#     --fs PATH        the stand-in to mount (default build/bench/tests/share/slow_share);
#                      any program taking [--delay-us N] [-f] BACKING MOUNT will do
#     --binary PATH    the binary to time (default build/bench/Fernhollow)
#     --only NAMES     passed to run.sh (default info,info-cpu0,find,dry-fresh,real)
#     --set-up-us N    what concurrency costs a client (slow_share only): each request in
#                      flight beyond the sessions open waits for one set up for it, N us,
#                      one after the other (100000: ten a second). Sessions stay open
#                      until the unmount, so every run then gets a fresh mount: the
#                      dry run with the learned width, with each fixed width of --widths,
#                      the real run likewise and GNU find take turns, each on a mount of
#                      its own (the real runs on a refilled copy), and the table gives the
#                      medians with the requests, sessions and most in flight of each
#     --serves N       a server that answers at most N requests at once (slow_share only)
#     --widths LIST    fixed widths to compare with the learned one, comma-separated
#                      (default 16,64,256; FERNHOLLOW_READ_AHEAD_WIDTH fixes them)
#     --fresh-mounts   a mount of its own for every run as with --set-up-us, without a cost
#
# The real run (-dryRun=false) deletes through the share: the share mirrors a copy of
# the tree, refilled from the tree before every real run.
#
# Needs FUSE (/dev/fuse, fusermount3) and what run.sh needs; run as root, or as an
# account that may mount FUSE file systems.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

entries=20000
seed=1
tree=""
delay=1000
rounds=5
fs=""
binary=""
only=info,info-cpu0,find,dry-fresh,real
setUp=0
serves=0
widths=16,64,256
fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --entries) entries=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --delay-us) delay=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --fs) fs=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --set-up-us) setUp=$2; fresh=1; shift 2 ;;
    --serves) serves=$2; shift 2 ;;
    --widths) widths=$2; shift 2 ;;
    --fresh-mounts) fresh=1; shift ;;
    *) sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

if [ -z "$fs" ] || [ -z "$binary" ]; then
  (cd "$repo" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
fi
[ -n "$fs" ] || fs=$repo/build/bench/tests/share/slow_share
[ -n "$binary" ] || binary=$repo/build/bench/Fernhollow

[ -n "$tree" ] || tree=/tmp/fernhollow-bench-$entries-$seed
if [ ! -d "$tree" ]; then
  echo "making $tree ($entries entries, seed $seed)..." >&2
  python3 "$here/mktree.py" --entries "$entries" --seed "$seed" "$tree" >&2
fi

costArgs=()
[ "$setUp" = 0 ] || costArgs+=(--set-up-us "$setUp")
[ "$serves" = 0 ] || costArgs+=(--serves "$serves")

if [ "$fresh" = 1 ]; then
  # Every run on a mount of its own: a client's sessions, once set up, would serve the
  # next run for nothing.
  backing=$(mktemp -d /tmp/fernhollow-share-backing-XXXXXX)
  mount=$(mktemp -d /tmp/fernhollow-share-XXXXXX)
  stats=$mount.stats
  results=$(mktemp /tmp/fernhollow-share-results-XXXXXX)
  cleanup() {
    if mountpoint -q "$mount"; then fusermount3 -u "$mount" 2>/dev/null || umount "$mount"; fi
    rmdir "$mount" 2>/dev/null || true
    rm -rf "$backing" "$stats" "$results"
  }
  trap cleanup EXIT
  cp -a "$tree/." "$backing/"
  # name|environment|command|fresh copy
  runs=("find||find $mount ! -type d ( -iname *.jpg -o -iname *.jpeg ) ! -name .*|0"
        "dry||$binary -imagesRootPath=$mount|1")
  IFS=',' read -r -a fixed <<<"$widths"
  for w in "${fixed[@]}"; do runs+=("dry-w$w|FERNHOLLOW_READ_AHEAD_WIDTH=$w|$binary -imagesRootPath=$mount|1"); done
  runs+=("real||$binary -imagesRootPath=$mount -dryRun=false|1")
  for w in "${fixed[@]}"; do runs+=("real-w$w|FERNHOLLOW_READ_AHEAD_WIDTH=$w|$binary -imagesRootPath=$mount -dryRun=false|1"); done
  echo "share: $tree through slow_share, $delay us per request ${costArgs[*]}, a mount per run, $rounds rounds" >&2
  for round in $(seq 1 "$rounds"); do
    for r in "${runs[@]}"; do
      IFS='|' read -r name env command copy <<<"$r"
      if [ "$copy" = 1 ]; then find "$backing" -mindepth 1 -delete && cp -a "$tree/." "$backing/"; fi
      rm -f "$stats"
      "$fs" -f --delay-us "$delay" "${costArgs[@]}" --stats "$stats" "$backing" "$mount" &
      daemon=$!
      for _ in $(seq 1 200); do mountpoint -q "$mount" && break; sleep 0.05; done
      start=$(date +%s.%N)
      set -f
      env $env $command >/dev/null
      set +f
      end=$(date +%s.%N)
      fusermount3 -u "$mount" 2>/dev/null || umount "$mount"
      wait "$daemon" || true
      read -r _ requests _ most _ sessions < <(tail -1 "$stats")
      echo "$name $start $end $requests $most $sessions" >>"$results"
    done
  done
  python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, start, end, requests, most, sessions = line.split()
    runs.setdefault(name, []).append((float(end) - float(start), int(requests), int(most), int(sessions)))
find = statistics.median(t for t, *_ in runs["find"])
dry = statistics.median(t for t, *_ in runs["dry"])
print("| command | median s | min s | max s | ratio to find | ratio to dry | requests | most in flight | sessions |")
print("|---|---|---|---|---|---|---|---|---|")
for name, got in runs.items():
    times = [t for t, *_ in got]
    last = got[-1]
    median = statistics.median(times)
    print("| %s | %.3f | %.3f | %.3f | %.2f | %.2f | %d | %d | %d |" % (
        name, median, min(times), max(times), median / find, median / dry, last[1], last[2], last[3]))
PY
  exit 0
fi

# What the share mirrors: a copy, so that real runs can delete in it.
backing=$(mktemp -d /tmp/fernhollow-share-backing-XXXXXX)
refill="find $backing -mindepth 1 -delete && cp -a $tree/. $backing/"
sh -c "$refill"
mount=$(mktemp -d /tmp/fernhollow-share-XXXXXX)
stats=""
statsArgs=()
if [ "$(basename "$fs")" = slow_share ]; then
  stats=$mount.stats
  statsArgs=(--stats "$stats")
fi
"$fs" -f --delay-us "$delay" "${costArgs[@]}" "${statsArgs[@]}" "$backing" "$mount" &
daemon=$!
unmount() {
  if mountpoint -q "$mount"; then
    fusermount3 -u "$mount" 2>/dev/null || umount "$mount"
  fi
  wait "$daemon" 2>/dev/null || true
  rmdir "$mount"
  rm -rf "$backing"
  [ -z "$stats" ] || rm -f "$stats"
}
trap unmount EXIT
# The mount is there once the mount point is another file system than its parent.
for _ in $(seq 1 200); do
  mountpoint -q "$mount" && break
  kill -0 "$daemon" 2>/dev/null || { echo "share.sh: $fs did not mount $tree" >&2; exit 1; }
  sleep 0.05
done
mountpoint -q "$mount" || { echo "share.sh: $fs did not mount $tree within 10 s" >&2; exit 1; }

echo "share: $tree through $(basename "$fs") at $mount, $delay us per request" >&2
"$here/run.sh" --tree "$mount" --binary "$binary" --rounds "$rounds" --only "$only" \
  --real-restore "$refill"

[ -n "$stats" ] || exit 0
# The counts since the last call, once the daemon has written them.
lines() { if [ -f "$stats" ]; then wc -l <"$stats"; else echo 0; fi; }
report() {
  local before
  before=$(lines)
  kill -USR1 "$daemon"
  while [ "$(lines)" -le "$before" ]; do sleep 0.01; done
  tail -1 "$stats"
}
echo
echo "| command | wall s | requests | most in flight | average in flight |"
echo "|---|---|---|---|---|"
for c in "info|$binary -imagesRootPath=$mount" "info-cpu0|taskset -c 0 $binary -imagesRootPath=$mount" \
         "find|find $mount ! -type d ( -iname *.jpg -o -iname *.jpeg ) ! -name .*" \
         "dry-fresh|$binary -imagesRootPath=$mount" "real|$binary -imagesRootPath=$mount -dryRun=false"; do
  name=${c%%|*}
  case ",$only," in *",$name,"*) ;; *) continue ;; esac
  case $name in dry-fresh | real) sh -c "$refill" ;; esac
  report >/dev/null
  start=$(date +%s.%N)
  set -f
  ${c#*|} >/dev/null
  set +f
  end=$(date +%s.%N)
  read -r _ requests _ most _ < <(report)
  python3 -c "import sys; r, m, d, s, e = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]); \
print('| %s | %.3f | %d | %s | %.0f |' % (sys.argv[6], e - s, r, m, r * d / 1e6 / (e - s)))" \
    "$requests" "$most" "$delay" "$start" "$end" "$name"
done
