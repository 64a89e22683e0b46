#!/usr/bin/env bash
# The fake system harness itself: a chroot that sees only its own mounts.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root
mount_ext4_image "$FAKE_ROOT/persistent" 16
in_fake_root /bin/sh -c 'test -x /koru/koru-scanner && grep -q " /persistent " /proc/self/mountinfo' ||
  fail "fake root is not usable"
if in_fake_root /bin/sh -c 'grep -q " /work" /proc/self/mountinfo'; then
  fail "host mounts are visible in the fake root"
fi
echo "1 passed, 0 failed"
