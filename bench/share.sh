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
    *) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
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
"$fs" -f --delay-us "$delay" "${statsArgs[@]}" "$backing" "$mount" &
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
  read -r _ requests _ most < <(report)
  python3 -c "import sys; r, m, d, s, e = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]); \
print('| %s | %.3f | %d | %s | %.0f |' % (sys.argv[6], e - s, r, m, r * d / 1e6 / (e - s)))" \
    "$requests" "$most" "$delay" "$start" "$end" "$name"
done
