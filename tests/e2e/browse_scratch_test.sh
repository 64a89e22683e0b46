#!/usr/bin/env bash
# `browse PATH` keeps the walk's entries in scratch files in /var/tmp; when
# that is full, read-only or missing it must still work, its scratch files
# moving to /tmp, or to memory when /tmp is full too, whether opening or
# writing them fails. Each time the browser is driven through tmux: the
# listing of PATH with its number of files, then q.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

if ! command -v tmux >/dev/null; then
  [[ "${CI:-}" == "true" ]] && fail "tmux is missing (scripts/setup.sh --tests installs it)"
  echo "SKIP: tmux is missing"
  exit 77
fi
enter_private_namespace "$@"
make_fake_root
source "$(dirname "$0")/lib/tmux_browser.sh"
trap 'tmux_stop; _fake_system_cleanup' EXIT

R=$FAKE_ROOT
D=$R/persistent/data
# About 600 KB of scratch records: more than a thread's buffer, so they are
# written while the walk runs, not only at its end.
mkdir -p "$D/many" "$R/var/tmp"
python3 -c '
import os, sys
for i in range(5000):
    os.close(os.open(os.path.join(sys.argv[1], f"{i:05d}-" + "n" * 50), os.O_WRONLY | os.O_CREAT, 0o644))
' "$D/many"
head -c 300000 /dev/zero >"$D/big.bin"

# A tmpfs of 64 KiB at $1, filled up.
full_tmpfs() {
  mkdir -p "$1"
  mount -t tmpfs -o size=64k koru-full "$1"
  head -c 1M /dev/zero >"$1/filler" 2>/dev/null || true
}

# Browses /persistent/data and checks the first screen: the case is $1.
browse_works() {
  tmux_start "chroot $R /usr/bin/env LANG=C.UTF-8 /koru/koru-scanner browse --lang en --workers 2 /persistent/data"
  local _
  for _ in $(seq 300); do
    if tmux_screen | grep -qF "sorted by size" || [[ -s "$TMUX_WORK/status" ]]; then
      break
    fi
    sleep 0.1
  done
  tmux_screen | grep -qF "sorted by size" ||
    fail "$1: no listing; standard error: $(cat "$TMUX_WORK/stderr")"
  tmux_screen | grep -qF 'Total 296.00 KiB physical, 5001 files' || fail "$1: the listing: $(tmux_screen)"
  tmux_keys q
  [[ $(tmux_status) == 0 ]] || fail "$1: exit status $(tmux_status), $(cat "$TMUX_WORK/stderr")"
  [[ ! -s "$TMUX_WORK/stderr" ]] || fail "$1: standard error: $(cat "$TMUX_WORK/stderr")"
}

full_tmpfs "$R/var/tmp"
browse_works "/var/tmp full"
full_tmpfs "$R/tmp"
browse_works "/var/tmp and /tmp full"
umount "$R/var/tmp"
mount -t tmpfs -o ro koru-read-only "$R/var/tmp"
browse_works "/var/tmp read-only, /tmp full"
umount "$R/var/tmp"
rmdir "$R/var/tmp"
browse_works "/var/tmp missing, /tmp full"
echo "PASS: browse with /var/tmp full, read-only and missing"
