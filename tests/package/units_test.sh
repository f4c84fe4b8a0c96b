#!/usr/bin/env bash
# The example systemd units pass `systemd-analyze verify` without a single
# message, the service reloads by SIGHUP to its main process, and it stays hardened
# (offline security exposure at most 2.0).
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
grep -qx "ExecStart=$binary -config=/etc/fernhollow/fernhollow.ini" "$work/fernhollow.service" ||
  fail "fernhollow.service does not run /usr/bin/Fernhollow -config=/etc/fernhollow/fernhollow.ini"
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
