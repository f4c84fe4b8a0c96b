#!/usr/bin/env bash
# Runs a command in new network and mount namespaces, the way the HTTP suite needs them:
#   in_namespaces.sh COMMAND [ARGS...]
# As root it makes them directly. Any other account makes them inside a user namespace of
# its own (unshare -r), and where the kernel refuses that (inside a chroot, or with user
# namespaces switched off) through sudo, if sudo works without a password. When none of
# these can be had, the suite is skipped: status 77, with the reason on standard output.
set -u
skip=77
# The suite checks that it runs in a mount namespace of its own; from inside a user
# namespace it could not look at another process's.
export FERNHOLLOW_OUTER_MOUNT_NAMESPACE=$(readlink /proc/self/ns/mnt)
[ $# -gt 0 ] || { echo "usage: in_namespaces.sh COMMAND [ARGS...]" >&2; exit 2; }
command -v unshare >/dev/null || { echo "in_namespaces: needs unshare (package util-linux)" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -m "$@"
fi
if why_not_userns=$(unshare -r -n -m true 2>&1); then
  exec unshare -r -n -m "$@"
fi
if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  echo "in_namespaces: no user namespace here (${why_not_userns}); using sudo for the namespaces" >&2
  # sudo resets the environment: pass on what the suite reads.
  exec sudo -n env FERNHOLLOW_SANITIZE="${FERNHOLLOW_SANITIZE:-}" \
    FERNHOLLOW_EMULATOR="${FERNHOLLOW_EMULATOR:-}" \
    FERNHOLLOW_OUTER_MOUNT_NAMESPACE="$FERNHOLLOW_OUTER_MOUNT_NAMESPACE" unshare -n -m "$@"
fi
echo "SKIPPED: the HTTP suite needs network and mount namespaces of its own; as $(id -un)" \
  "the kernel refused a user namespace (${why_not_userns}) and sudo needs a password." \
  "Run it as root, or allow user namespaces (sysctl user.max_user_namespaces)."
exit $skip
