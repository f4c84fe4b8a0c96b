#!/usr/bin/env bash
# The Debian package end to end: build it, check its fields and files, install
# it with dpkg -i, check what installing made (the account, the units present and
# disabled, the configuration file a conffile with the dry run on, the log rotation),
# use the installed tool (usage text, a dry run, a real run from the example
# configuration, the manual page, the units, the completion), then remove it with
# dpkg -r (units stopped and disabled, nothing left enabled) and purge it; lintian
# checks the package itself. systemd need not be running: the units' state is read
# offline. Needs root.
#
#   tests/package/check.sh             package with ./dev package (build/package)
#   tests/package/check.sh BUILD_DIR   package an already configured folder (configured
#                                      with CMAKE_INSTALL_PREFIX=/usr, as the package preset)
#
# The tests of what gets installed run in the release build (./dev build release).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source tests/package/lib.sh


# The tools the packaging and its tests use, from Debian's packages: man-db to look the
# manual page up under both names, procps for the /bin/kill of the service's reload,
# systemd for systemctl --root and systemd-sysusers, logrotate for the rotation.
install_tools "package check" dpkg-dev file groff-base systemd lintian man-db procps logrotate

if [ $# -gt 0 ]; then
  build=$1
  cmake --build "$build"
  (cd "$build" && cpack -G DEB)
else
  build=build/package
  ./dev package
fi

# The tests of what gets installed, none of them skipped for a missing tool.
./dev build release
FERNHOLLOW_REQUIRE_TOOLS=1 ctest --test-dir build/release -L package --output-on-failure
ok "package tests"

version=$(sed -n 's/^project(Fernhollow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$build/packages/fernhollow_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no package at $deb"

expect_equal "Package" "$(dpkg-deb -f "$deb" Package)" fernhollow
expect_equal "Version" "$(dpkg-deb -f "$deb" Version)" "$version"
expect_equal "Section" "$(dpkg-deb -f "$deb" Section)" utils
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=" $(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | tr '\n' ' ')"
for dependency in libc6 libstdc++6 libcurl4; do
  [[ $depends_names == *" $dependency "* ]] || fail "Depends lacks $dependency: $depends"
done
# postinst makes the account with systemd-sysusers.
[[ $depends == *"systemd | systemd-standalone-sysusers | systemd-sysusers"* ]] ||
  fail "Depends lacks systemd-sysusers: $depends"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
ok "control fields: fernhollow $version, Depends: $depends"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
expect_equal "files of the package" "$files" "./etc/fernhollow/fernhollow.ini
./etc/logrotate.d/fernhollow
./lib/systemd/system/fernhollow.service
./lib/systemd/system/fernhollow.timer
./usr/bin/Fernhollow
./usr/bin/fernhollow
./usr/lib/sysusers.d/fernhollow.conf
./usr/share/bash-completion/completions/Fernhollow
./usr/share/bash-completion/completions/fernhollow
./usr/share/doc/fernhollow/changelog.gz
./usr/share/doc/fernhollow/copyright
./usr/share/doc/fernhollow/examples/fernhollow.ini
./usr/share/man/man1/Fernhollow.1.gz
./usr/share/man/man1/fernhollow.1.gz"
links=$(dpkg-deb -c "$deb" | awk '$1 ~ /^l/ { print $6, $7, $8 }' | LC_ALL=C sort)
expect_equal "links of the package" "$links" "./usr/bin/fernhollow -> Fernhollow
./usr/share/bash-completion/completions/fernhollow -> Fernhollow
./usr/share/man/man1/fernhollow.1.gz -> Fernhollow.1.gz"
ok "files of the package, the lower-case names as links"

# The binary is stripped, as everything ./dev package builds is the program alone.
extract=$(mktemp -d)
dpkg-deb -x "$deb" "$extract"
binary_kind=$(file -b "$extract/usr/bin/Fernhollow")
rm -rf "$extract"
[[ $binary_kind == *", stripped"* ]] || fail "the packaged binary is not stripped: $binary_kind"
[ $# -gt 0 ] || [ ! -e "$build/tests" ] || fail "$build holds a test build; the package is made from the program alone"
ok "the packaged binary stripped, made without the tests"

# Installing from source as the README says: the program alone (the run preset), stripped.
./dev build run
prefix=$(mktemp -d)
cmake --install build/run --strip --prefix "$prefix" >/dev/null || fail "cmake --install build/run --strip failed"
binary_kind=$(file -b "$prefix/bin/Fernhollow")
installed_units=$(ls "$prefix/share/doc/fernhollow/examples/systemd")
rm -rf "$prefix"
[[ $binary_kind == *", stripped"* ]] || fail "cmake --install --strip installed an unstripped binary: $binary_kind"
[ ! -e build/run/tests ] || fail "build/run holds the tests"
expect_equal "units installed from source, as examples" "$installed_units" "fernhollow.service
fernhollow.timer"
ok "installed from source: the program alone, stripped, the units as examples"

# Files under /etc are configuration files: an upgrade keeps the administrator's changes.
expect_equal "conffiles" "$(dpkg-deb -I "$deb" conffiles)" "/etc/fernhollow/fernhollow.ini
/etc/logrotate.d/fernhollow"
ok "conffiles: the configuration and the log rotation"

# Debian's own checks of the package, errors and warnings alike.
# (As root it also warns, on standard error, that root should not run it.)
lintian_report=$(lintian --fail-on error,warning "$deb" 2>&1) ||
  fail "lintian finds fault with $deb:
$lintian_report"
ok "lintian: no errors or warnings"


# Install. Whatever happens from here on, leave no package behind.
for path in /usr/bin/Fernhollow /usr/bin/fernhollow; do
  [ -e "$path" ] && ! dpkg -S "$path" >/dev/null 2>&1 &&
    fail "$path exists and belongs to no package; not overwriting it"
done
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  if dpkg-query -W -f='${Status}' fernhollow 2>/dev/null | grep -q "install ok"; then
    dpkg -P fernhollow >/dev/null || true
  fi
}
trap cleanup EXIT
# A purge leaves the account in place, as Debian leaves system accounts: one left by an
# earlier check goes first, so that this installation has to make it.
if ! dpkg-query -W -f='${Status}' fernhollow 2>/dev/null | grep -q "install ok" &&
  getent passwd fernhollow >/dev/null; then
  echo "package check: removing the account fernhollow left by an earlier purge" >&2
  userdel fernhollow
  ! getent group fernhollow >/dev/null || groupdel fernhollow
fi
# Whatever an earlier run enabled by hand is gone too.
rm -f /etc/systemd/system/timers.target.wants/fernhollow.timer
dpkg -i "$deb"
ok "dpkg -i"

# The account: a system user with its own group, no home, no login.
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd fernhollow) || fail "no account fernhollow after dpkg -i"
[ "$uid" -lt 1000 ] || fail "fernhollow has uid $uid, not a system account's"
expect_equal "group of fernhollow" "$(getent group "$gid" | cut -d: -f1)" fernhollow
expect_equal "home of fernhollow" "$home" /nonexistent
expect_equal "shell of fernhollow" "$shell" /usr/sbin/nologin
[ ! -e /nonexistent ] || fail "/nonexistent exists"
expect_equal "/var/log/fernhollow" "$(stat -c '%U:%G %a' /var/log/fernhollow)" "fernhollow:fernhollow 750"
ok "account fernhollow (uid $uid) made by postinst, /var/log/fernhollow its own"

# The units: in the system unit folder, and not enabled (the timer "disabled", the
# service, started only by the timer, "static"); read offline, systemd need not run.
for unit in fernhollow.service fernhollow.timer; do
  [ -f "/lib/systemd/system/$unit" ] || fail "/lib/systemd/system/$unit is missing"
done
expect_equal "is-enabled fernhollow.timer" "$(systemctl --root=/ is-enabled fernhollow.timer 2>&1 || true)" disabled
expect_equal "is-enabled fernhollow.service" "$(systemctl --root=/ is-enabled fernhollow.service 2>&1 || true)" static
links=$(find /etc/systemd/system -name 'fernhollow.*' 2>/dev/null)
[ -z "$links" ] || fail "installing made links to the units: $links"
status=0
verify=$(systemd-analyze verify /lib/systemd/system/fernhollow.service /lib/systemd/system/fernhollow.timer 2>&1) ||
  status=$?
[ "$status" -eq 0 ] && [ -z "$verify" ] || fail "systemd-analyze verify (status $status): $verify"
expect_equal "ExecReload= of the installed service" "$(grep '^ExecReload=' /lib/systemd/system/fernhollow.service)" \
  'ExecReload=/bin/kill -HUP $MAINPID'
ok "units installed disabled, systemd-analyze verify without a message"

# The configuration file: a conffile, read as a dry run.
expect_equal "conffiles of the installed package" \
  "$(dpkg-query -W -f='${Conffiles}' fernhollow | awk 'NF { print $1 }')" "/etc/fernhollow/fernhollow.ini
/etc/logrotate.d/fernhollow"
dump=$(Fernhollow -config=/etc/fernhollow/fernhollow.ini -dumpflags) || fail "-dumpflags of /etc/fernhollow/fernhollow.ini failed"
grep -q '^dryRun = true  #' <<<"$dump" || fail "/etc/fernhollow/fernhollow.ini does not keep the dry run on:"$'\n'"$dump"
ok "/etc/fernhollow/fernhollow.ini a conffile, dryRun = true"

# The log rotation: valid, and a forced rotation leaves the account's files as it
# made them (logrotate works as the account in its folder).
status=0
debug=$(logrotate -d -s "$work/logrotate.state" /etc/logrotate.d/fernhollow 2>&1) || status=$?
[ "$status" -eq 0 ] && ! grep -qi 'error' <<<"$debug" || fail "logrotate -d (status $status): $debug"
echo 'time="2027-01-01T03:30:00Z" level=info msg="Starting Fernhollow..."' >/var/log/fernhollow/fernhollow.log
chown fernhollow:fernhollow /var/log/fernhollow/fernhollow.log
logrotate -f -s "$work/logrotate.state" /etc/logrotate.d/fernhollow || fail "logrotate -f failed"
expect_equal "rotated log" "$(stat -c '%U:%G' /var/log/fernhollow/fernhollow.log.1)" fernhollow:fernhollow
expect_equal "new log" "$(stat -c '%U:%G %a %s' /var/log/fernhollow/fernhollow.log)" "fernhollow:fernhollow 640 0"
ok "logrotate: /etc/logrotate.d/fernhollow valid, rotates the cron log as fernhollow"

status=0
/usr/bin/Fernhollow -h >"$work/out" 2>"$work/err" || status=$?
expect_equal "status of Fernhollow -h" "$status" 2
expect_equal "first line of the usage text" "$(head -n 1 "$work/err")" "Usage of /usr/bin/Fernhollow:"
grep -qx '  -imagesRootPath string' "$work/err" || fail "the usage text lacks -imagesRootPath"
[ ! -s "$work/out" ] || fail "-h wrote to standard output"
ok "usage text, status 2"

# The name Debian users type.
expect_equal "target of /usr/bin/fernhollow" "$(readlink /usr/bin/fernhollow)" Fernhollow
status=0
(cd / && fernhollow -h) >"$work/out" 2>"$work/err" || status=$?
expect_equal "status of fernhollow -h" "$status" 2
expect_equal "first line of its usage text" "$(head -n 1 "$work/err")" "Usage of fernhollow:"
ok "fernhollow, found on the search path, runs the program"

# A small tree: a.jpg keeps its sidecar, 2019/b.JPG has lost it.
photos=$work/photos
mkdir -p "$photos/2019"
touch "$photos/a.jpg" "$photos/a.cr2" "$photos/2019/b.JPG"
messages() { sed -E 's/^time="[^"]+" level=([a-z]+) msg="(.*)"$/\1 \2/' "$1"; }

status=0
/usr/bin/Fernhollow -imagesRootPath="$photos" >"$work/out" 2>"$work/err" || status=$?
expect_equal "status of the dry run" "$status" 0
expect_equal "log of the dry run" "$(messages "$work/out")" "info Starting Fernhollow...
info Found jpeg with missing raw file, schedule for delete $photos/2019/b.JPG
warning Found no raw file in $photos/2019 or below it, where 1 JPEGs are scheduled for delete
info Found 1 of 2 images to delete in $photos
warning 1 of the 1 JPEGs scheduled for delete may be photos you kept: see the warnings above
warning Skipping delete of images as flag dryRun is set to true!"
[ -e "$photos/2019/b.JPG" ] || fail "the dry run deleted $photos/2019/b.JPG"
ok "dry run, status 0"

# A real run from the installed example configuration; the command line
# names the root and switches the dry run off.
cp /usr/share/doc/fernhollow/examples/fernhollow.ini "$work/fernhollow.ini"
status=0
/usr/bin/Fernhollow -config="$work/fernhollow.ini" -imagesRootPath="$photos" -dryRun=false \
  >"$work/out" 2>"$work/err" || status=$?
expect_equal "status of the run" "$status" 0
expect_equal "log of the run" "$(messages "$work/out")" "info Starting Fernhollow...
info Found jpeg with missing raw file, schedule for delete $photos/2019/b.JPG
warning Found no raw file in $photos/2019 or below it, where 1 JPEGs are scheduled for delete
info Found 1 of 2 images to delete in $photos
warning 1 of the 1 JPEGs scheduled for delete may be photos you kept: see the warnings above
info Starting to delete 1 files...
info Deleting $photos/2019/b.JPG"
[ ! -e "$photos/2019/b.JPG" ] && [ -e "$photos/a.jpg" ] && [ -e "$photos/a.cr2" ] ||
  fail "the run did not delete exactly $photos/2019/b.JPG"
ok "run from the example configuration, status 0"

# The manual page through man-db, under both names, letter case taken as written (man-db
# would otherwise find any page whatever its case).
for name in Fernhollow fernhollow; do
  expect_equal "man -I -w $name" "$(readlink -f "$(man -I -w "$name")")" /usr/share/man/man1/Fernhollow.1.gz
  expect_equal "whatis -w $name" "$(whatis -w "$name" | awk -v n="$name" '$1 == n { print $1, $2 }')" \
    "$name (1)"
done
warnings=$(man --warnings -l /usr/share/man/man1/Fernhollow.1.gz 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings: $warnings"
ok "man -w finds the manual page under both names; it renders without warnings"

# bash-completion loads a command's completion from the file named like the command.
for command in Fernhollow fernhollow; do
  candidates=$(bash -c 'source /usr/share/bash-completion/completions/$0
    [[ $(complete -p $0) == *"-F _fernhollow "* ]] || exit 1
    COMP_WORDS=($0 -dry); COMP_CWORD=1; _fernhollow $0 -dry $0
    echo "${COMPREPLY[*]}"' "$command") || fail "no completion for $command"
  expect_equal "installed completion of $command -dry" "$candidates" "-dryRun="
done
ok "installed bash completion, under both names"

# An administrator enables the timer (offline here, as in a chroot or an image); dpkg -r
# must not leave it enabled with its program gone (it would fail with 203/EXEC).
systemctl --root=/ enable fernhollow.timer 2>/dev/null
expect_equal "is-enabled fernhollow.timer once enabled" "$(systemctl --root=/ is-enabled fernhollow.timer)" enabled
dpkg -r fernhollow
for path in /usr/bin/Fernhollow /usr/bin/fernhollow /usr/share/man/man1/Fernhollow.1.gz \
  /usr/share/man/man1/fernhollow.1.gz /lib/systemd/system/fernhollow.service /lib/systemd/system/fernhollow.timer; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after dpkg -r"
done
! dpkg-query -W -f='${Status}' fernhollow 2>/dev/null | grep -q "install ok installed" ||
  fail "fernhollow is still installed after dpkg -r"
links=$(find /etc/systemd/system -name 'fernhollow.*' 2>/dev/null)
[ -z "$links" ] || fail "links to the units are left after dpkg -r: $links"
for unit in fernhollow.service fernhollow.timer; do
  state=$(systemctl --root=/ is-enabled "$unit" 2>/dev/null || true)
  [ -z "$state" ] || fail "$unit is still known after dpkg -r: $state"
done
# Removal keeps the configuration and the account; purge removes the configuration
# and the logs, and still keeps the account.
[ -f /etc/fernhollow/fernhollow.ini ] || fail "dpkg -r removed /etc/fernhollow/fernhollow.ini"
ok "dpkg -r: units gone, the timer no longer enabled, no link left; the configuration kept"

dpkg -P fernhollow
for path in /etc/fernhollow /etc/logrotate.d/fernhollow /var/log/fernhollow \
  /var/lib/systemd/deb-systemd-helper-enabled/fernhollow.timer.dsh-also; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -P"
done
getent passwd fernhollow >/dev/null || fail "dpkg -P removed the account"
[ -f "$photos/a.jpg" ] && [ -f "$photos/a.cr2" ] || fail "the photos went with the package"
ok "dpkg -P: configuration, logs and state gone, the account kept"

echo "package check: $passed passed, 0 failed"
