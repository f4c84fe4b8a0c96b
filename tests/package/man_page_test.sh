#!/usr/bin/env bash
# The manual page renders without a single groff warning, its NAME line gives
# both names of the program, and its OPTIONS section documents exactly the
# options of the binary's usage text, each with its help text and, where the
# usage text shows one, its default.
# Usage: man_page_test.sh BINARY MAN_PAGE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
binary=$1 page=$2
need groff

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page: $warnings"
[ -z "$warnings" ] || fail "groff warnings for $page:"$'\n'"$warnings"

# The NAME line gives both names the package installs, so that whatis and apropos
# know the page under each.
name_line=$(groff -man -Tutf8 -P-cbou -rLL=250n "$page" | awk '
  /^[A-Z]/ { in_name = ($0 == "NAME"); next }
  in_name && NF { sub(/^ +/, ""); print; exit }')
[[ $name_line == "Fernhollow, fernhollow "* ]] ||
  fail "the NAME line does not give Fernhollow and fernhollow: [$name_line]"

status=0
usage=$(emulated "$binary" -h 2>&1 >/dev/null) || status=$?
expect_equal "status of -h" "$status" 2

# The usage text: "  -name[ kind]" then "    <tab>help[ (default X)]".
# Written out as "name<tab>help<tab>default", blanks squeezed.
from_usage=$(printf '%s\n' "$usage" | awk '
  /^  -/ { name = substr($1, 2); next }
  /^    \t/ && name != "" {
    help = substr($0, 6); def = ""
    if (match(help, / \(default .*\)$/)) {
      def = substr(help, RSTART + 10, RLENGTH - 11); help = substr(help, 1, RSTART - 1)
      gsub(/^"|"$/, "", def)
    }
    gsub(/ +/, " ", help)
    print name "\t" help "\t" def; name = ""
  }')
[ -n "$from_usage" ] || fail "no option found in the usage text of $binary"

# The page as plain text, wide enough that no line of a help text wraps; each
# tag of the OPTIONS section ("       -name...") starts a paragraph.
paragraphs=$(groff -man -Tutf8 -P-cbou -rLL=250n "$page" | awk '
  /^[A-Z]/ { in_options = ($0 == "OPTIONS"); next }
  !in_options { next }
  /^       -[A-Za-z]/ { if (name != "") print name "\t" text
                        name = substr($1, 2); sub(/[[=].*/, "", name); text = ""; next }
  name != "" { line = $0; gsub(/^ +| +$/, "", line); gsub(/ +/, " ", line); text = text " " line }
  END { if (name != "") print name "\t" text }')

usage_names=$(printf '%s\n' "$from_usage" | cut -f1 | sort)
page_names=$(printf '%s\n' "$paragraphs" | cut -f1 | sort)
expect_equal "options of the page against the usage text" "$(echo $page_names)" "$(echo $usage_names)"

while IFS=$'\t' read -r name help def; do
  text=$(printf '%s\n' "$paragraphs" | awk -F'\t' -v n="$name" '$1 == n { print $2 }')
  [[ $text == *" $help "* ]] || fail "-$name: the page does not give its help text [$help]"
  if [ -n "$def" ]; then
    [[ $text == *"Default: $def."* ]] || fail "-$name: the page does not give its default [$def]"
  fi
  [[ $text == *"Default: "* ]] || fail "-$name: the page gives no default"
done <<<"$from_usage"
echo "man page: $(printf '%s\n' "$from_usage" | wc -l) options checked"
