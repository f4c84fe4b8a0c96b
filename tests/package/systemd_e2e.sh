#!/usr/bin/env bash
# The Debian package under a booted systemd: a fresh Debian 12 root (debootstrap,
# cached) booted with systemd-nspawn, the package installed into the running system,
# then real runs through the installed unit, the photo root given by a drop-in and the
# dry run switched off in /etc/fernhollow/fernhollow.ini, as the README says:
#   - a run of 60,001 deletions: the journal holds exactly one "Deleting" line per
#     file gone, in the order of the schedule; journalctl -p warning finds the Canon
#     pair's warning and the "Could not delete" errors of a folder the account may not
#     write, and nothing else; journald suppressed nothing;
#   - a run stopped with systemctl stop in its deletion loop: every file gone has its
#     line, and the lines are the start of the schedule;
#   - a run that fails, then dpkg -r with the timer enabled: nothing left enabled,
#     active or failed.
# Needs root, and debootstrap's mirror for the first run (the root is kept in
# $FERNHOLLOW_NSPAWN_CACHE, default /var/tmp/fernhollow-nspawn). Exits 77 with the
# reason where this machine cannot boot a container.
#
#   tests/package/systemd_e2e.sh [DEB]    default: build/package/packages/fernhollow_*.deb
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source tests/package/lib.sh

skip() {
  echo "SKIP: the test under a booted systemd: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, systemd-nspawn)"
deb=${1:-$(ls build/package/packages/fernhollow_*_"$(dpkg --print-architecture)".deb 2>/dev/null | head -n 1)}
[ -n "$deb" ] && [ -f "$deb" ] || fail "no package; make it with ./dev package"

install_tools "systemd e2e" debootstrap systemd-container util-linux procps

cache=${FERNHOLLOW_NSPAWN_CACHE:-/var/tmp/fernhollow-nspawn}
base=$cache/base
mkdir -p "$cache"

# The base system, made once: minimal Debian 12 with systemd, and what the package
# depends on and recommends (installed from the archive now, so that each run installs
# the package offline). A change in those dependencies installs them again.
depends=$(dpkg-deb -f "$deb" Depends Recommends | sed 's/^[A-Za-z-]*: //' | tr ',' '\n' |
  sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep -v '^$' | LC_ALL=C sort -u | tr '\n' ' ')
if [ ! -f "$cache/base.done" ]; then
  rm -rf --one-file-system "$base"
  mirror=$(grep -m1 '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | awk '{ print $2 }')
  [ -n "$mirror" ] || mirror=$(grep -m1 -E '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{ print $2 }')
  echo "systemd e2e: making the Debian 12 root in $base (once)" >&2
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$base" ${mirror:+"$mirror"} \
    >"$cache/debootstrap.log" 2>&1 || fail "debootstrap failed, see $cache/debootstrap.log"
  touch "$cache/base.done"
fi
if [ "$(cat "$cache/base.depends" 2>/dev/null)" != "$depends" ]; then
  echo "systemd e2e: installing $depends into the root" >&2
  # shellcheck disable=SC2086
  timeout 600 systemd-nspawn -q -D "$base" --register=no --keep-unit --pipe \
    /bin/sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $depends" \
    </dev/null >"$cache/depends.log" 2>&1 || fail "installing $depends failed, see $cache/depends.log"
  echo "$depends" >"$cache/base.depends"
fi

# A fresh copy for this run, booted. Whatever happens: the machine ends, its root goes.
machine=fernhollow-e2e-$$
root=$cache/$machine
work=$(mktemp -d)
nspawn_pid=
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null # systemd-nspawn halts the container
    for _ in $(seq 100); do
      kill -0 "$nspawn_pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  if awk -v r="$root" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "systemd e2e: something is still mounted under $root; leaving it" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  rm -rf "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Roots of earlier runs that were killed outright (their machine long gone).
for stale in "$cache"/fernhollow-e2e-*; do
  [ -d "$stale" ] || continue
  kill -0 "${stale##*-}" 2>/dev/null && continue
  awk -v r="$stale" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/self/mounts ||
    rm -rf --one-file-system "$stale"
done
cp -a "$base" "$root"
cp "$deb" "$root/root/fernhollow.deb"

systemd-nspawn -q -D "$root" --boot --machine="$machine" --register=no --keep-unit --private-network \
  --console=pipe </dev/null >"$work/nspawn.log" 2>&1 &
nspawn_pid=$!
leader=
for _ in $(seq 100); do
  leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
  [ -n "$leader" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
ct() { nsenter --target "$leader" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
if [ -z "$leader" ]; then
  skip "systemd-nspawn --boot did not start systemd in the container: $(tail -n 5 "$work/nspawn.log" | tr '\n' ' ')"
fi
# systemctl reaches the container's systemd once it has made its socket.
for _ in $(seq 300); do
  state=$(ct timeout 60 systemctl is-system-running --wait 2>&1 || true)
  [[ $state == *"Failed to connect"* ]] || break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.2
done
case "$state" in
  running | degraded) ;;
  *) skip "the container's systemd did not come up (is-system-running: $state): $(tail -n 5 "$work/nspawn.log" | tr '\n' ' ')" ;;
esac
[ "$(ct readlink /proc/1/exe)" = /usr/lib/systemd/systemd ] || fail "the container's PID 1 is not systemd"
ok "booted a Debian 12 container with systemd-nspawn ($state)"

# Installed into the running system: postinst makes the account and reloads systemd.
ct dpkg -i /root/fernhollow.deb >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
ct id fernhollow >/dev/null || fail "no account fernhollow"
expect_equal "fernhollow.timer once installed" "$(ct systemctl is-enabled fernhollow.timer || true)" disabled
expect_equal "fernhollow.timer active once installed" "$(ct systemctl is-active fernhollow.timer || true)" inactive
ok "dpkg -i in the running system: account made, the timer disabled and inactive"

# A tree: ORPHANS JPEGs without RAW file in folders of 500, each folder with a kept pair;
# a Canon pair (IMG_1.JPG + IMG_1.CR2: warned about, deleted); a folder of root's that the
# account may not write, with three orphans (errors).
make_tree() {
  local tree=$root$1 orphans=$2 folder n
  for ((n = 0; n * 500 < orphans; n++)); do
    folder=$tree/$(printf 'd%03d' "$n")
    mkdir -p "$folder"
    (cd "$folder" && seq -f 'IMG_%05g.jpg' 1 $((orphans - n * 500 < 500 ? orphans - n * 500 : 500)) | xargs touch &&
      touch keep.jpg keep.cr2)
  done
  mkdir -p "$tree/canon" "$tree/locked"
  touch "$tree/canon/IMG_1.JPG" "$tree/canon/IMG_1.CR2" "$tree/locked/a.jpg" "$tree/locked/b.jpg" "$tree/locked/c.jpg"
  ct chown -R fernhollow:fernhollow "$1"
  ct chown root:root "$1/locked"
  ct chmod 0755 "$1/locked"
}
jpegs() { (cd "$root" && find ".$1" -type f \( -name '*.jpg' -o -name '*.JPG' \) | sed 's|^\.||' | LC_ALL=C sort); }

# The drop-in, as `systemctl edit fernhollow.service` would write it.
drop_in() {
  mkdir -p "$root/etc/systemd/system/fernhollow.service.d"
  cat >"$root/etc/systemd/system/fernhollow.service.d/override.conf" <<EOF
[Unit]
RequiresMountsFor=/srv/photos
[Service]
Environment=FERNHOLLOW_ROOT=$1
ReadWritePaths=/srv/photos
EOF
  ct systemctl daemon-reload
}
sed -i 's/^dryRun = true$/dryRun = false/' "$root/etc/fernhollow/fernhollow.ini"

# The run's lines in the journal, as an admin reads them: the messages of the
# identifier fernhollow in the run's invocation of the unit. (Not --after-cursor: with
# a filter, journalctl 252 leaves out the first entry that matches after the cursor.)
last_invocation() {
  ct journalctl -q --no-pager -t fernhollow _SYSTEMD_UNIT=fernhollow.service -n 1 -o export |
    sed -n 's/^_SYSTEMD_INVOCATION_ID=//p'
}
journal() {
  local id=$1
  shift
  ct journalctl -q --no-pager -o cat -t fernhollow _SYSTEMD_INVOCATION_ID="$id" "$@"
}
message() { sed -E 's/^time="[^"]+" level=[a-z]+ msg="(.*)"$/\1/'; }
files_of() { message | sed -n "s/^$1 //p"; }

# Checks the lines of a run against the files it removed; prints the number of deletions.
check_run() {
  local what=$1 id=$2 before=$3 after=$4 lines=$5
  journal "$id" >"$lines"
  files_of 'Deleting' <"$lines" >"$lines.deleting"
  files_of 'Found jpeg with missing raw file, schedule for delete' <"$lines" >"$lines.scheduled"
  sed -n 's/^Could not delete \(.*\) because of .*/\1/p' < <(message <"$lines") | LC_ALL=C sort >"$lines.failed"
  LC_ALL=C comm -23 "$before" "$after" >"$lines.gone"
  [ -s "$lines.gone" ] || fail "$what: no file was deleted"
  expect_equal "$what: first line" "$(head -n 1 "$lines" | message)" "Starting Fernhollow..."
  local duplicates
  duplicates=$(LC_ALL=C sort "$lines.deleting" | uniq -d | head -n 3)
  [ -z "$duplicates" ] || fail "$what: files with more than one Deleting line: $duplicates"
  # Every file gone has its line, and every line not followed by an error is a file gone.
  LC_ALL=C sort "$lines.deleting" | LC_ALL=C comm -23 - "$lines.failed" >"$lines.deleted"
  if ! cmp -s "$lines.deleted" "$lines.gone"; then
    fail "$what: $(wc -l <"$lines.gone") files gone, $(wc -l <"$lines.deleted") Deleting lines without an error;
gone without a line: $(LC_ALL=C comm -13 "$lines.deleted" "$lines.gone" | head -n 3 | tr '\n' ' ')
a line, not gone: $(LC_ALL=C comm -23 "$lines.deleted" "$lines.gone" | head -n 3 | tr '\n' ' ')"
  fi
  # In order: the Deleting lines follow the schedule from its start.
  head -n "$(wc -l <"$lines.deleting")" "$lines.scheduled" | cmp -s - "$lines.deleting" ||
    fail "$what: the Deleting lines are not the schedule's order"
  wc -l <"$lines.gone"
}

# 1. A whole run of 60,001 deletions.
make_tree /srv/photos/run1 60000
jpegs /srv/photos/run1 >"$work/before1"
drop_in /srv/photos/run1
usage_before=$(ct journalctl --disk-usage 2>/dev/null | grep -o '[0-9.]*[KMGT]' || true)
started=$SECONDS
ct timeout 240 systemctl start --wait fernhollow.service || fail "the run failed: $(ct systemctl status fernhollow.service --no-pager -n 5 2>&1 | tail -n 5)"
took=$((SECONDS - started))
id=$(last_invocation)
[ -n "$id" ] || fail "no line of the run in the journal"
jpegs /srv/photos/run1 >"$work/after1"
deleted=$(check_run "the whole run" "$id" "$work/before1" "$work/after1" "$work/lines1")
[ "$deleted" -ge 60000 ] || fail "the whole run deleted $deleted files, not at least 60,000"
expect_equal "files left of the whole run" "$(cat "$work/after1")" "$(grep -E '/keep\.jpg$|/locked/[abc]\.jpg$' "$work/before1")"
ok "a run of $deleted deletions through the unit ($took s): one Deleting line per file gone, in order"

# The warning and the errors at their priorities: -p warning finds them and nothing else.
expected_warnings="Found /srv/photos/run1/canon/IMG_1.CR2 beside /srv/photos/run1/canon/IMG_1.JPG, but only a lower-case .cr2 counts as its raw file"
for f in a b c; do
  expected_warnings+=$'\n'"Could not delete /srv/photos/run1/locked/$f.jpg because of"
done
# The hints: the folder without a raw file, and how many of the scheduled JPEGs the hints
# cover (the Canon JPEG and the three of that folder).
expected_warnings+=$'\n'"Found no raw file in /srv/photos/run1/locked or below it, where 3 JPEGs are scheduled for delete"
expected_warnings+=$'\n'"4 of the 60004 JPEGs scheduled for delete may be photos you kept: see the warnings above"
warnings=$(journal "$id" -p warning | message | sed 's/\(because of\) .*/\1/' | LC_ALL=C sort)
expect_equal "journalctl -p warning of the run" "$warnings" "$(LC_ALL=C sort <<<"$expected_warnings")"
errors=$(journal "$id" -p err | message | sed 's/\(because of\) .*/\1/' | LC_ALL=C sort)
expect_equal "journalctl -p err of the run" "$errors" "$(grep '^Could not' <<<"$expected_warnings" | LC_ALL=C sort)"
ok "journalctl -p warning: the Canon warning, the hints and the three errors; -p err: the errors alone"

# The fields an admin searches by: all about one file, and the deletions counted by event.
about=$(journal "$id" FERNHOLLOW_FILE=/srv/photos/run1/canon/IMG_1.JPG | message)
expect_equal "lines about canon/IMG_1.JPG" "$about" "Found jpeg with missing raw file, schedule for delete /srv/photos/run1/canon/IMG_1.JPG
$(head -n 1 <<<"$expected_warnings")
Deleting /srv/photos/run1/canon/IMG_1.JPG"
expect_equal "FERNHOLLOW_EVENT=deleting lines" "$(journal "$id" FERNHOLLOW_EVENT=deleting | wc -l)" "$(wc -l <"$work/lines1.deleting")"
ok "FERNHOLLOW_FILE finds the Canon JPEG's three lines; FERNHOLLOW_EVENT=deleting every Deleting line"

suppressed=$(ct journalctl -q --no-pager -o cat -u systemd-journald.service | grep -i 'suppressed' || true)
[ -z "$suppressed" ] || fail "journald suppressed lines: $suppressed"
usage_after=$(ct journalctl --disk-usage 2>/dev/null | grep -o '[0-9.]*[KMGT]' || true)
ok "journald suppressed nothing ($(wc -l <"$work/lines1") lines; journal $usage_before -> $usage_after)"

# 2. A run stopped with systemctl stop once its deletions have begun.
make_tree /srv/photos/run2 200000
jpegs /srv/photos/run2 >"$work/before2"
drop_in /srv/photos/run2
ct systemctl start fernhollow.service
# Active from the start of its process (Type=exec) to its end.
id=$(ct systemctl show -p InvocationID --value fernhollow.service)
[ -n "$id" ] || fail "the second run has no invocation"
# grep returns the moment journalctl -f shows the line (journalctl ends at its next line).
grep -m 1 -q 'msg="Starting to delete ' < <(ct timeout 120 journalctl -q --no-pager -o cat -f -n all -t fernhollow \
  _SYSTEMD_INVOCATION_ID="$id") || fail "the second run never began deleting"
ct timeout 60 systemctl stop fernhollow.service
jpegs /srv/photos/run2 >"$work/after2"
deleted=$(check_run "the stopped run" "$id" "$work/before2" "$work/after2" "$work/lines2")
total=$(wc -l <"$work/lines2.scheduled")
[ "$deleted" -lt "$total" ] || fail "the stop came after the run's end ($deleted of $total deleted): the tree is too small"
result=$(ct systemctl show -p Result --value fernhollow.service)
ok "a run stopped after $deleted of $total deletions: every file gone has its line, in order (result: $result)"
warnings=$(journal "$id" -p warning | message | grep -c 'but only a lower-case .cr2 counts as its raw file' || true)
expect_equal "Canon warnings of the stopped run" "$warnings" 1
ok "the stopped run's warning found with -p warning"

# 3. A run that fails (no such root), the timer enabled, then dpkg -r: nothing is left
# enabled, waiting or failed.
drop_in /srv/photos/missing
! ct timeout 60 systemctl start --wait fernhollow.service 2>/dev/null || fail "a run over a missing root succeeded"
expect_equal "fernhollow.service after a failed run" "$(ct systemctl is-failed fernhollow.service || true)" failed
ct systemctl enable --now fernhollow.timer 2>/dev/null
expect_equal "fernhollow.timer once enabled" "$(ct systemctl is-active fernhollow.timer || true)" active
ct dpkg -r fernhollow >>"$work/dpkg.log" 2>&1 || fail "dpkg -r failed: $(tail -n 5 "$work/dpkg.log")"
for unit in fernhollow.service fernhollow.timer; do
  state=$(ct systemctl is-enabled "$unit" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = not-found ] || fail "$unit is $state after dpkg -r"
  state=$(ct systemctl is-active "$unit" || true)
  [ "$state" = inactive ] || fail "$unit is $state after dpkg -r"
done
failed=$(ct systemctl list-units --failed --all --plain --no-legend 'fernhollow*')
[ -z "$failed" ] || fail "failed units after dpkg -r: $failed"
timers=$(ct systemctl list-timers --all --plain --no-legend 'fernhollow*')
[ -z "$timers" ] || fail "timers after dpkg -r: $timers"
ok "dpkg -r with the timer enabled and the service failed: nothing left enabled, active or failed"

echo "systemd e2e: $passed passed, 0 failed"
