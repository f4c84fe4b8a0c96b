#!/usr/bin/env bash
# The bash completion, for the command under both its names, offers the binary's
# options in their -name= form and the right values after "=": level names,
# true/false, files, folders.
# Usage: completion_test.sh BINARY COMPLETION_FILE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
binary=$1 completion=$2

source "$completion"
for command in Fernhollow fernhollow; do
  [[ $(complete -p "$command" 2>/dev/null) == *"-F _fernhollow "* ]] ||
    fail "no completion function for $command"
done

# The candidates for a command line whose last word is being completed,
# sorted and separated by "|", as bash splits words at "=".
candidates() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _fernhollow Fernhollow "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -eq 0 ] && return 0
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|'
}

status=0
usage=$(emulated "$binary" -h 2>&1 >/dev/null) || status=$?
expect_equal "status of -h" "$status" 2
all_options=$(printf '%s\n' "$usage" | sed -n 's/^  -\([A-Za-z]*\).*/-\1=/p' | LC_ALL=C sort | paste -sd'|')
[ -n "$all_options" ] || fail "no option found in the usage text of $binary"

expect_equal "-" "$(candidates Fernhollow -)" "$all_options"
expect_equal "-dry" "$(candidates Fernhollow -dry)" "-dryRun="
expect_equal "--con" "$(candidates Fernhollow --con)" "--config=|--configUpdateInterval="
expect_equal "-Dry (case matters)" "$(candidates Fernhollow -Dry)" ""
expect_equal "-logLevel=" "$(candidates Fernhollow -logLevel =)" "debug|error|fatal|info|panic|trace|warn"
expect_equal "-logLevel=de" "$(candidates Fernhollow -dryRun -logLevel = de)" "debug"
expect_equal "--logLevel=w" "$(candidates Fernhollow --logLevel = w)" "warn"
expect_equal "-logLevel e (next argument)" "$(candidates Fernhollow -logLevel e)" "error"
for option in allowMissingConfig allowUnknownFlags dryRun dumpflags; do
  expect_equal "-$option=" "$(candidates Fernhollow -$option =)" "false|true"
done
expect_equal "-dryRun=f" "$(candidates Fernhollow -dryRun = f)" "false"
expect_equal "-logLevel=de as one word" "$(candidates Fernhollow -logLevel=de)" "-logLevel=debug"
expect_equal "--dryRun=t as one word" "$(candidates Fernhollow --dryRun=t)" "--dryRun=true"
expect_equal "-configUpdateInterval=" "$(candidates Fernhollow -configUpdateInterval =)" ""

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir "My Photos" raw
touch main.ini raw/x.ini
expect_equal "-config=" "$(candidates Fernhollow -config =)" "My Photos|main.ini|raw"
expect_equal "-config=m" "$(candidates Fernhollow -config = m)" "main.ini"
expect_equal "-config=raw/" "$(candidates Fernhollow -config = raw/)" "raw/x.ini"
expect_equal "-imagesRootPath=" "$(candidates Fernhollow -imagesRootPath =)" "My Photos|raw"
expect_equal "-imagesRootPath M (next argument)" "$(candidates Fernhollow -imagesRootPath M)" "My Photos"
echo "completion: all candidates as expected"
