#!/usr/bin/env bash
# `cmake --install` into a temporary prefix installs exactly the binary, the
# compressed manual page, the example configuration, the example units, the
# completion, the copyright file and the changelog, and the lower-case links to the
# binary, the page and the completion; the installed binary runs under both names,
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
bin/fernhollow
share/bash-completion/completions/Fernhollow
share/bash-completion/completions/fernhollow
share/doc/fernhollow/changelog.gz
share/doc/fernhollow/copyright
share/doc/fernhollow/examples/fernhollow.ini
share/doc/fernhollow/examples/systemd/fernhollow.service
share/doc/fernhollow/examples/systemd/fernhollow.timer
share/man/man1/Fernhollow.1.gz
share/man/man1/fernhollow.1.gz'
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
expect_equal "installed files" "$installed" "$expected"
# The lower-case names are links, relative, to the files beside them.
links=$(cd "$prefix" && find . -type l -printf '%P -> %l\n' | LC_ALL=C sort)
expect_equal "installed links" "$links" 'bin/fernhollow -> Fernhollow
share/bash-completion/completions/fernhollow -> Fernhollow
share/man/man1/fernhollow.1.gz -> Fernhollow.1.gz'

[ -x "$prefix/bin/Fernhollow" ] || fail "bin/Fernhollow is not executable"
gzip -dc "$prefix/share/man/man1/Fernhollow.1.gz" | cmp -s - "$source_dir/man/Fernhollow.1" ||
  fail "the installed manual page differs from man/Fernhollow.1"
grep -q '^License: Expat$' "$prefix/share/doc/fernhollow/copyright" ||
  fail "the installed copyright file does not name the licence"

for name in Fernhollow fernhollow; do
  status=0
  usage=$(emulated "$prefix/bin/$name" -h 2>&1) || status=$?
  expect_equal "status of the installed $name with -h" "$status" 2
  expect_equal "first line of the usage text of $name" "$(head -n 1 <<<"$usage")" "Usage of $prefix/bin/$name:"
done

status=0
dump=$(emulated "$prefix/bin/Fernhollow" -config="$prefix/share/doc/fernhollow/examples/fernhollow.ini" -dumpflags 2>&1) ||
  status=$?
expect_equal "status of -dumpflags with the example configuration" "$status" 0
grep -q '^dryRun = true  #' <<<"$dump" || fail "the example configuration does not keep the dry run on:"$'\n'"$dump"
grep -q '^imagesRootPath = /srv/photos  #' <<<"$dump" ||
  fail "the example configuration does not set imagesRootPath = /srv/photos:"$'\n'"$dump"
echo "install: $(wc -l <<<"$installed") files as expected"
