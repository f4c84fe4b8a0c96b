#!/usr/bin/env bash
# The arm64 package on a brand-new minimal Debian 12 (debootstrap, chroot) with the arm64
# architecture added: `apt-get install ./fernhollow_<version>_arm64.deb` pulls its arm64
# dependencies, and the installed program, run through qemu-user, does what the amd64
# package's does on the sample collection (examples/sample-photos): the same log
# (timestamps aside), standard error, statuses and remaining files, in a dry run and then
# a real run; its usage text is the same too. Both packages are installed the same way,
# one after the other, in the same new root. Lintian checks the arm64 package, and its
# files are the amd64 package's. Needs root.
#
#   tests/package/arm64_check.sh                      build both (./dev package, ./dev package arm64)
#   tests/package/arm64_check.sh AMD64_DEB ARM64_DEB  check packages already built
#
# The base system is made once and kept in $FERNHOLLOW_ARM64_ROOT_CACHE (default
# /var/tmp/fernhollow-arm64-root); every run starts from a fresh copy of it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source tests/package/lib.sh

[ "$(id -u)" -eq 0 ] || fail "the arm64 package check needs root (debootstrap, chroot)"

# The tools: debootstrap for the new root, lintian for the package.
install_tools "arm64 package check" debootstrap lintian dpkg-dev

version=$(sed -n 's/^project(Fernhollow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ $# -eq 2 ]; then
  amd64_deb=$1
  arm64_deb=$2
else
  ./dev package >&2
  ./dev package arm64 >&2
  amd64_deb=build/package/packages/fernhollow_${version}_amd64.deb
  arm64_deb=build/package/packages/fernhollow_${version}_arm64.deb
fi
for deb in "$amd64_deb" "$arm64_deb"; do
  [ -f "$deb" ] || fail "no package at $deb"
done

expect_equal "Architecture of $arm64_deb" "$(dpkg-deb -f "$arm64_deb" Architecture)" arm64
expect_equal "Architecture of $amd64_deb" "$(dpkg-deb -f "$amd64_deb" Architecture)" amd64
for field in Package Version Section Maintainer Description Recommends Suggests; do
  expect_equal "$field of the arm64 package" "$(dpkg-deb -f "$arm64_deb" "$field")" \
    "$(dpkg-deb -f "$amd64_deb" "$field")"
done
depends=$(dpkg-deb -f "$arm64_deb" Depends)
depends_names=" $(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | tr '\n' ' ')"
for dependency in libc6 libstdc++6 libcurl4 libboost-url1.81.0; do
  [[ $depends_names == *" $dependency "* ]] || fail "Depends lacks $dependency: $depends"
done
ok "control fields as the amd64 package's, Depends: $depends"

# The same files, links and modes; only the program differs, built for its machine.
listing() { dpkg-deb -c "$1" | awk '{ print $1, $6, $7, $8 }' | LC_ALL=C sort; }
expect_equal "files of the arm64 package" "$(listing "$arm64_deb")" "$(listing "$amd64_deb")"
for file in ./usr/share/man/man1/Fernhollow.1.gz ./usr/share/doc/fernhollow/copyright \
  ./usr/share/bash-completion/completions/Fernhollow ./usr/share/doc/fernhollow/examples/fernhollow.ini; do
  cmp -s <(dpkg-deb --fsys-tarfile "$arm64_deb" | tar -xOf - "$file") \
    <(dpkg-deb --fsys-tarfile "$amd64_deb" | tar -xOf - "$file") || fail "$file differs between the packages"
done
program=$(dpkg-deb --fsys-tarfile "$arm64_deb" | tar -xOf - ./usr/bin/Fernhollow | file -)
[[ $program == *"ARM aarch64"*stripped* && $program != *"not stripped"* ]] ||
  fail "the arm64 package's program is not a stripped arm64 executable: $program"
ok "the files of the amd64 package; the program a stripped arm64 executable"

lintian_report=$(lintian --fail-on error,warning "$arm64_deb" 2>&1) ||
  fail "lintian finds fault with $arm64_deb:
$lintian_report"
ok "lintian: no errors or warnings for the arm64 package"

# The new root: made once, copied afresh for every run.
cache=${FERNHOLLOW_ARM64_ROOT_CACHE:-/var/tmp/fernhollow-arm64-root}
mirror=$(grep -m1 '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | awk '{ print $2 }')
[ -n "$mirror" ] || mirror=$(grep -m1 -E '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{ print $2 }')
mkdir -p "$cache"
if [ ! -f "$cache/base.done" ]; then
  rm -rf --one-file-system "$cache/base"
  echo "arm64 package check: making the base system (once) in $cache/base" >&2
  debootstrap --variant=minbase bookworm "$cache/base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    fail "debootstrap failed, see $cache/debootstrap.log"
  touch "$cache/base.done"
fi
root=$cache/root
if awk -v r="$root" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
  fail "something is still mounted under $root"
fi
rm -rf --one-file-system "$root"
cp -a "$cache/base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/packages" "$root/sample" "$root/results"
cp "$amd64_deb" "$root/packages/fernhollow_amd64.deb"
cp "$arm64_deb" "$root/packages/fernhollow_arm64.deb"
cp -a examples/sample-photos/. "$root/sample/"

# In the new root: each package installed by apt-get from its file, then the same runs,
# written to /results/ARCH; the arm64 program through the emulator, as on a machine
# without binfmt_misc.
cat >"$root/check-in-root.sh" <<'EOF'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture arm64
apt-get update -q >/dev/null
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
runs() {
  local arch=$1 out=/results/$1 status
  shift
  mkdir -p "$out"
  status=0
  "$@" /usr/bin/Fernhollow -h >"$out/help.out" 2>"$out/help.err" || status=$?
  echo "$status" >"$out/help.status"
  rm -rf /srv/photos
  cp -a /sample /srv/photos
  for run in dry real; do
    local options=()
    [ "$run" = real ] && options=(-dryRun=false)
    status=0
    "$@" /usr/bin/Fernhollow -imagesRootPath=/srv/photos "${options[@]}" >"$out/$run.out" \
      2>"$out/$run.err" || status=$?
    echo "$status" >"$out/$run.status"
    (cd /srv/photos && find . | LC_ALL=C sort) >"$out/$run.files"
  done
  echo "$arch: $(wc -l <"$out/dry.out") lines in the dry run, $(wc -l <"$out/real.out") in the real one"
}

apt-get install -y -q /packages/fernhollow_amd64.deb >/results/install-amd64.log 2>&1
runs amd64
apt-get purge -y -q fernhollow >/dev/null 2>&1
! installed fernhollow

apt-get install -y -q qemu-user-static /packages/fernhollow_arm64.deb >/results/install-arm64.log 2>&1
dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' fernhollow libcurl4:arm64 \
  libboost-url1.81.0:arm64 libstdc++6:arm64 libc6:arm64 >/results/arm64-packages
# No binfmt_misc in a chroot: the program runs only through the emulator.
if /usr/bin/Fernhollow -h >/dev/null 2>&1; then echo "the arm64 program ran without the emulator"; exit 1; fi
runs arm64 qemu-aarch64-static
EOF
status=0
# Mounts of its own, gone with it: /proc for the emulator, /dev for the programs.
unshare -m --propagation private bash -c '
  mount --bind /dev "$1/dev" && mount -t proc proc "$1/proc" &&
  chroot "$1" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash /check-in-root.sh' bash "$root" || status=$?
[ "$status" -eq 0 ] || fail "the runs in the new root failed (status $status); see $root/results"
ok "both packages installed by apt-get in a new root; both programs run"

arm64_packages=$(cat "$root/results/arm64-packages")
for package in "fernhollow:arm64 $version" libcurl4:arm64 libboost-url1.81.0:arm64 libstdc++6:arm64; do
  grep -q "^$package" <<<"$arm64_packages" || fail "$package is not installed:
$arm64_packages"
done
ok "apt-get pulled the arm64 libraries: $(tr '\n' ' ' <<<"$arm64_packages")"

# The log and standard error with their timestamps left out.
untimed() { sed -E 's/^time="[^"]*" //; s|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ||' "$1"; }
results=$root/results
for run in help dry real; do
  for stream in out err; do
    expect_equal "$run run, standard $stream, arm64 against amd64" \
      "$(untimed "$results/arm64/$run.$stream")" "$(untimed "$results/amd64/$run.$stream")"
  done
  expect_equal "$run run, status, arm64 against amd64" "$(cat "$results/arm64/$run.status")" \
    "$(cat "$results/amd64/$run.status")"
done
for run in dry real; do
  expect_equal "files left by the $run run, arm64 against amd64" "$(cat "$results/arm64/$run.files")" \
    "$(cat "$results/amd64/$run.files")"
done
# What the runs did, so that sameness is not that of two failures.
expect_equal "status of the dry run" "$(cat "$results/amd64/dry.status")" 0
expect_equal "status of the real run" "$(cat "$results/amd64/real.status")" 0
grep -q 'msg="Skipping delete of images as flag dryRun is set to true!"' "$results/amd64/dry.out" ||
  fail "the dry run did not say it deleted nothing"
cmp -s "$results/amd64/dry.files" <(cd examples/sample-photos && find . | LC_ALL=C sort) ||
  fail "the dry run changed the collection"
deleted=$(grep -c 'msg="Deleting ' "$results/amd64/real.out" || true)
[ "$deleted" -gt 0 ] || fail "the real run deleted nothing"
ok "the same usage text, logs, statuses and remaining files: a dry run, then a real run that deleted $deleted files"

rm -rf --one-file-system "$root"
echo "arm64 package check: $passed passed, 0 failed"
