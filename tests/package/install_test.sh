#!/usr/bin/env bash
# `cmake --install` into a temporary prefix installs exactly the binary, the
# compressed manual page, the example configuration, the example units, the
# completion, the copyright file and the changelog; the installed binary runs,
# and the installed example configuration is accepted and keeps the dry run on.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build=$1
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install $build failed"

expected='bin/Fernhollow
share/bash-completion/completions/Fernhollow
share/doc/fernhollow/changelog.gz
share/doc/fernhollow/copyright
share/doc/fernhollow/examples/fernhollow.ini
share/doc/fernhollow/examples/systemd/fernhollow.service
share/doc/fernhollow/examples/systemd/fernhollow.timer
share/man/man1/Fernhollow.1.gz'
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
expect_equal "installed files" "$installed" "$expected"

[ -x "$prefix/bin/Fernhollow" ] || fail "bin/Fernhollow is not executable"
gzip -dc "$prefix/share/man/man1/Fernhollow.1.gz" | cmp -s - "$source_dir/man/Fernhollow.1" ||
  fail "the installed manual page differs from man/Fernhollow.1"
grep -q '^License: Expat$' "$prefix/share/doc/fernhollow/copyright" ||
  fail "the installed copyright file does not name the licence"

status=0
"$prefix/bin/Fernhollow" -h 2>/dev/null || status=$?
expect_equal "status of the installed binary with -h" "$status" 2

status=0
dump=$("$prefix/bin/Fernhollow" -config="$prefix/share/doc/fernhollow/examples/fernhollow.ini" -dumpflags 2>&1) ||
  status=$?
expect_equal "status of -dumpflags with the example configuration" "$status" 0
grep -q '^dryRun = true  #' <<<"$dump" || fail "the example configuration does not keep the dry run on:"$'\n'"$dump"
grep -q '^imagesRootPath = /srv/photos  #' <<<"$dump" ||
  fail "the example configuration does not set imagesRootPath = /srv/photos:"$'\n'"$dump"
echo "install: $(wc -l <<<"$installed") files as expected"
