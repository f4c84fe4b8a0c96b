#!/usr/bin/env bash
# The systemd units pass `systemd-analyze verify` without a single message, the
# service takes its photo root from its drop-in, sets a journal rate limit that a run
# of ten million deletions fits, reloads by SIGHUP to its main process, and stays
# hardened (offline security exposure at most 2.0).
# systemd need not be running: the units are verified as files, copied to a
# temporary folder with ExecStart= pointing at BINARY, since verify requires
# the command to exist. The manual page link is not checked here (it is once
# the package is installed, by check.sh).
# Usage: units_test.sh BINARY UNIT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
binary=$1 units=$2
need systemd-analyze

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$units/fernhollow.service" "$units/fernhollow.timer" "$work/"
sed -i "s|^ExecStart=/usr/bin/Fernhollow |ExecStart=$binary |" "$work/fernhollow.service"
# The photo root comes from the drop-in's FERNHOLLOW_ROOT, on the command line, where it
# wins over the configuration file; unset, it is empty and the run ends with status 1.
grep -qx "ExecStart=$binary -config=/etc/fernhollow/fernhollow.ini -imagesRootPath=\${FERNHOLLOW_ROOT}" \
  "$work/fernhollow.service" ||
  fail "fernhollow.service does not run /usr/bin/Fernhollow -config=/etc/fernhollow/fernhollow.ini -imagesRootPath=\${FERNHOLLOW_ROOT}"
# journald keeps a run of ten million deletions whole: 20,000,004 lines at info level
# even if all came within one interval (a burst of 0 would not reach journald at all).
burst=$(sed -n 's/^LogRateLimitBurst=//p' "$work/fernhollow.service")
[[ $burst =~ ^[0-9]+$ ]] && [ "$burst" -ge 20000004 ] ||
  fail "LogRateLimitBurst= of fernhollow.service is [$burst], not a number of at least 20000004"
grep -qx 'LogRateLimitIntervalSec=30s' "$work/fernhollow.service" ||
  fail "fernhollow.service does not set LogRateLimitIntervalSec=30s"
# The package installs the units; the photo root is the drop-in's, so the unit itself
# opens no folder for writing and waits for no mount.
! grep -Eq '^(ReadWritePaths|RequiresMountsFor)=' "$work/fernhollow.service" ||
  fail "fernhollow.service names a photo root of its own"
# systemctl reload sends the hang-up signal that makes the run re-read its configuration;
# systemd runs ExecReload= only for an active unit, which a oneshot one never is while it
# runs.
expect_equal "ExecReload= of fernhollow.service" "$(grep '^ExecReload=' "$work/fernhollow.service")" \
  'ExecReload=/bin/kill -HUP $MAINPID'
expect_equal "Type= of fernhollow.service" "$(grep '^Type=' "$work/fernhollow.service")" Type=exec

status=0
messages=$(systemd-analyze verify --man=no "$work/fernhollow.service" "$work/fernhollow.timer" 2>&1) || status=$?
[ "$status" -eq 0 ] && [ -z "$messages" ] ||
  fail "systemd-analyze verify (status $status):"$'\n'"$messages"

status=0
report=$(systemd-analyze security --offline=yes --threshold=20 "$work/fernhollow.service" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "fernhollow.service is exposed above 2.0:"$'\n'"$(printf '%s\n' "$report" | grep -v '✓')"
echo "units: $(printf '%s\n' "$report" | tail -n 1)"
