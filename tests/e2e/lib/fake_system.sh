# Helpers for end-to-end tests that run the real koru-scanner inside a private
# mount namespace, chrooted into a tmpfs root that holds a fake immutable
# system. Source this file, then call enter_private_namespace "$@" first.
#
# Nothing here touches the host's file systems: every mount is made inside the
# namespace and disappears with it; loop devices are released on unmount.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Re-executes the calling script inside a private mount namespace. Without
# root or unshare the test is skipped (exit 77), except under CI=true, where
# it fails.
enter_private_namespace() {
  if [[ -n "${KORU_IN_NAMESPACE:-}" ]]; then
    return 0
  fi
  if [[ $(id -u) -ne 0 ]] || ! unshare --mount --propagation private true 2>/dev/null; then
    if [[ "${CI:-}" == "true" ]]; then
      fail "cannot create a private mount namespace (root and unshare are required)"
    fi
    echo "SKIP: a private mount namespace needs root and unshare"
    exit 77
  fi
  [[ -n "${KORU_SCANNER:-}" && -x "${KORU_SCANNER}" ]] || fail "KORU_SCANNER must name the binary"
  exec env KORU_IN_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
}

_fake_system_cleanup() {
  if [[ -n "${FAKE_WORK:-}" ]]; then
    # Unmount everything below the work directory, deepest first.
    awk -v base="$FAKE_WORK" '$5 == base || index($5, base "/") == 1 {print $5}' /proc/self/mountinfo |
      sort -r | while read -r mount_point; do umount -l "$mount_point" 2>/dev/null || true; done
    rm -rf "$FAKE_WORK"
  fi
}

# Creates FAKE_ROOT: a tmpfs with the host's /usr and /etc bound read-only,
# the merged-/usr links, a fresh /proc, /dev, an empty /tmp, and the binary
# under test copied to /koru/koru-scanner. Also sets FAKE_WORK, a scratch
# directory outside the fake root for images.
make_fake_root() {
  FAKE_WORK=$(mktemp -d /tmp/koru-e2e.XXXXXX)
  trap _fake_system_cleanup EXIT
  FAKE_ROOT=$FAKE_WORK/root
  mkdir -p "$FAKE_ROOT" "$FAKE_WORK/images"
  mount -t tmpfs -o size=1g,mode=0755 koru-root "$FAKE_ROOT"
  local dir
  for dir in usr etc; do
    mkdir -p "$FAKE_ROOT/$dir"
    mount --bind "/$dir" "$FAKE_ROOT/$dir"
    mount -o remount,bind,ro "$FAKE_ROOT/$dir"
  done
  for dir in bin sbin lib lib32 lib64 libx32; do
    if [[ -L /$dir ]]; then
      ln -s "$(readlink "/$dir")" "$FAKE_ROOT/$dir"
    elif [[ -d /$dir ]]; then
      mkdir -p "$FAKE_ROOT/$dir"
      mount --bind "/$dir" "$FAKE_ROOT/$dir"
      mount -o remount,bind,ro "$FAKE_ROOT/$dir"
    fi
  done
  mkdir -p "$FAKE_ROOT/proc" "$FAKE_ROOT/dev" "$FAKE_ROOT/tmp" "$FAKE_ROOT/koru"
  mount -t proc proc "$FAKE_ROOT/proc"
  mount --rbind /dev "$FAKE_ROOT/dev"
  cp "$KORU_SCANNER" "$FAKE_ROOT/koru/koru-scanner"
}

# Creates an ext4 image of SIZE_MIB mebibytes and mounts it at TARGET (a path
# inside the fake root, created when missing). Extra mkfs options may follow.
mount_ext4_image() {
  local target=$1 size_mib=$2
  shift 2
  local image
  image=$FAKE_WORK/images/$(echo "$target" | tr '/ ' '__').img
  truncate -s "${size_mib}M" "$image"
  mkfs.ext4 -q -F "$@" "$image" >/dev/null
  mkdir -p "$target"
  mount -o loop "$image" "$target"
}

# Runs a command inside the fake root.
in_fake_root() {
  chroot "$FAKE_ROOT" "$@"
}
