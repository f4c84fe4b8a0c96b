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

# install_tools WHO PACKAGE...: installs the Debian packages not yet installed (through
# sudo when not root), saying so on standard error as WHO.
install_tools() {
  local who=$1 p missing=() sudo=()
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "$who: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}" >&2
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
