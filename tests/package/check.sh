#!/usr/bin/env bash
# The Debian package end to end: build it, check its fields and files, install
# it with dpkg -i, use the installed tool (usage text, a dry run, a real run
# from the example configuration, the manual page, the units, the completion),
# then remove it with dpkg -r and check that it is gone; lintian checks the package
# itself. Needs root.
#
#   tests/package/check.sh             build with ./dev package (release preset)
#   tests/package/check.sh BUILD_DIR   build and package an already configured folder
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source tests/package/lib.sh

passed=0
ok() {
  passed=$((passed + 1))
  echo "ok: $*"
}

# The tools the packaging and its tests use, from Debian's packages: man-db to look the
# manual page up under both names, procps for the /bin/kill of the service's reload.
tools=(dpkg-dev file groff-base systemd lintian man-db procps)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "package check: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}" >&2
fi

if [ $# -gt 0 ]; then
  build=$1
  cmake --build "$build"
  (cd "$build" && cpack -G DEB)
else
  build=build/release
  ./dev package
fi

# The tests of what gets installed, none of them skipped for a missing tool.
FERNHOLLOW_REQUIRE_TOOLS=1 ctest --test-dir "$build" -L package --output-on-failure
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
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
ok "control fields: fernhollow $version, Depends: $depends"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
expect_equal "files of the package" "$files" "./usr/bin/Fernhollow
./usr/bin/fernhollow
./usr/share/bash-completion/completions/Fernhollow
./usr/share/bash-completion/completions/fernhollow
./usr/share/doc/fernhollow/changelog.gz
./usr/share/doc/fernhollow/copyright
./usr/share/doc/fernhollow/examples/fernhollow.ini
./usr/share/doc/fernhollow/examples/systemd/fernhollow.service
./usr/share/doc/fernhollow/examples/systemd/fernhollow.timer
./usr/share/man/man1/Fernhollow.1.gz
./usr/share/man/man1/fernhollow.1.gz"
links=$(dpkg-deb -c "$deb" | awk '$1 ~ /^l/ { print $6, $7, $8 }' | LC_ALL=C sort)
expect_equal "links of the package" "$links" "./usr/bin/fernhollow -> Fernhollow
./usr/share/bash-completion/completions/fernhollow -> Fernhollow
./usr/share/man/man1/fernhollow.1.gz -> Fernhollow.1.gz"
ok "files of the package, the lower-case names as links"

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
  if dpkg-query -W -f='${Status}' fernhollow 2>/dev/null | grep -q "install ok installed"; then
    dpkg -r fernhollow >/dev/null || true
  fi
}
trap cleanup EXIT
dpkg -i "$deb"
ok "dpkg -i"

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
info Found 1 of 2 images to delete in $photos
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
info Found 1 of 2 images to delete in $photos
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

# The installed units, now with their binary (and manual page) in place.
cp /usr/share/doc/fernhollow/examples/systemd/fernhollow.{service,timer} "$work/"
status=0
verify=$(systemd-analyze verify "$work/fernhollow.service" "$work/fernhollow.timer" 2>&1) ||
  status=$?
[ "$status" -eq 0 ] && [ -z "$verify" ] || fail "systemd-analyze verify (status $status): $verify"
ok "systemd-analyze verify of the installed units"
expect_equal "ExecReload= of the installed service" "$(grep '^ExecReload=' "$work/fernhollow.service")" \
  'ExecReload=/bin/kill -HUP $MAINPID'
ok "the installed service reloads by SIGHUP to its main process"

# bash-completion loads a command's completion from the file named like the command.
for command in Fernhollow fernhollow; do
  candidates=$(bash -c 'source /usr/share/bash-completion/completions/$0
    [[ $(complete -p $0) == *"-F _fernhollow "* ]] || exit 1
    COMP_WORDS=($0 -dry); COMP_CWORD=1; _fernhollow $0 -dry $0
    echo "${COMPREPLY[*]}"' "$command") || fail "no completion for $command"
  expect_equal "installed completion of $command -dry" "$candidates" "-dryRun="
done
ok "installed bash completion, under both names"

dpkg -r fernhollow
for path in /usr/bin/Fernhollow /usr/bin/fernhollow /usr/share/man/man1/Fernhollow.1.gz \
  /usr/share/man/man1/fernhollow.1.gz; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after dpkg -r"
done
! dpkg-query -W -f='${Status}' fernhollow 2>/dev/null | grep -q "install ok installed" ||
  fail "fernhollow is still installed after dpkg -r"
ok "dpkg -r"

echo "package check: $passed passed, 0 failed"
