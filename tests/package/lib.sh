# Shared by the package tests: failing, and skipping when a tool is missing.
# With FERNHOLLOW_REQUIRE_TOOLS=1 (as in the packaging check) a missing tool fails instead.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  [ "${FERNHOLLOW_REQUIRE_TOOLS:-}" = 1 ] && fail "$1 is not installed"
  echo "SKIP: $1 is not installed" >&2
  exit 77
}

# ok WHAT: one check passed, counted in $passed for the script's summary.
passed=0
ok() {
  passed=$((passed + 1))
  echo "ok: $*"
}

# expect_equal WHAT ACTUAL EXPECTED
expect_equal() {
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}

# emulated PROGRAM [ARGS...]: runs a program of the build, through the emulator that runs
# a cross build's tests (FERNHOLLOW_EMULATOR, set by CTest), or directly.
emulated() {
  # shellcheck disable=SC2086 # the emulator's words, split as such
  ${FERNHOLLOW_EMULATOR:-} "$@"
}
