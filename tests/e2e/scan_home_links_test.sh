#!/usr/bin/env bash
# Users' links at their package directories, in the immutable mode. Each
# home belongs to its user; mallory links ~/.quillfen to /root (which holds a
# 7,777,777-byte marker) and ~/.cache/quillfen to /etc, trudy ~/.quillfen to
# / and ~/.cache/quillfen up to /root by "..", dave ~/.cache to a directory
# of /root that holds a quillfen directory, and carol keeps a real
# ~/.quillfen and links ~/.cache/quillfen to ../data/q, inside her home.
#
# `scan --mode immutable`, with --workers 1 and 3, with --export, and with
# openat2 refused (EPERM as in container sandboxes, ENOSYS as before Linux
# 5.6, when the lookup is done in user space), must count nothing outside
# the homes: the links that leave are not roots, `meta` lists each in
# `scan_root_aliases` with the reason "link leaves the home", the export
# holds none of the names behind them, and carol's files count, the one
# behind her link too. So also when a link flips between inside and out
# while the scans run. `browse --mode immutable` shows carol's home and none
# of the others, with openat2 and without.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

for tool in tmux python3; do
  if ! command -v "$tool" >/dev/null; then
    [[ "${CI:-}" == "true" ]] && fail "$tool is missing (scripts/setup.sh --tests installs it)"
    echo "SKIP: $tool is missing"
    exit 77
  fi
done
enter_private_namespace "$@"
[[ -n "${KORU_DENY_OPENAT2:-}" && -x "${KORU_DENY_OPENAT2}" ]] ||
  fail "KORU_DENY_OPENAT2 must name the openat2-refusing launcher"
make_fake_root
cp "$KORU_DENY_OPENAT2" "$FAKE_ROOT/koru/deny_openat2"
source "$(dirname "$0")/lib/tmux_browser.sh"
trap 'tmux_stop; _fake_system_cleanup' EXIT

R=$FAKE_ROOT
P=$R/persistent
H=$P/home

put() { # path bytes
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

mount_ext4_image "$P" 64 -b 4096 -E lazy_itable_init=0,lazy_journal_init=0
rmdir "$P/lost+found"
mkdir -p "$R/home" "$R/out" "$H"
mount -t tmpfs -o size=64m koru-out "$R/out"
mkdir -p "$R/root"
chmod 0700 "$R/root"
put "$R/root/marker.bin" 7777777
put "$R/root/root-only-name.txt" 10
put "$R/root/.cachebait/quillfen/bait-file" 5000

mkdir -p "$H/mallory/.cache" "$H/trudy/.cache" "$H/dave" "$H/carol/.cache" "$H/carol/data/q"
ln -s /root "$H/mallory/.quillfen"
ln -s /etc "$H/mallory/.cache/quillfen"
ln -s / "$H/trudy/.quillfen"
ln -s ../../../root "$H/trudy/.cache/quillfen"
ln -s /root/.cachebait "$H/dave/.cache"
put "$H/carol/.quillfen/carol-own.bin" 1000
put "$H/carol/data/q/inside.bin" 3000
ln -s ../data/q "$H/carol/.cache/quillfen"
uid=1000
for user in mallory trudy dave carol; do
  chown -R -h "$uid:$uid" "$H/$user"
  chmod 0700 "$H/$user"
  uid=$((uid + 1))
done
mount --bind "$H" "$R/home"

# Runs the scanner inside the fake root: NAME.json and NAME.err get its
# standard output and error.
scan_ok() {
  local name=$1
  shift
  in_fake_root /usr/bin/env PROGRESS=false "$@" >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
    fail "scan $name failed: $(cat "$FAKE_WORK/$name.err")"
}

scan_ok workers-1 /koru/koru-scanner scan --mode immutable --workers 1
scan_ok workers-3 /koru/koru-scanner scan --mode immutable --workers 3
scan_ok export /koru/koru-scanner scan --mode immutable --workers 2 --export /out/export.json
scan_ok eperm /koru/deny_openat2 EPERM /koru/koru-scanner scan --mode immutable \
  --export /out/eperm.json
scan_ok enosys /koru/deny_openat2 ENOSYS /koru/koru-scanner scan --mode immutable --workers 3

PYTHONPATH="$(dirname "$0")/lib" python3 - "$FAKE_WORK" "$R/out" <<'PY'
import json
import sys

from checks import check, finish

work, out = sys.argv[1:3]
LEAVES = "link leaves the home"
OUTSIDE = ["/home/dave/.cache/quillfen", "/home/mallory/.cache/quillfen",
           "/home/mallory/.quillfen", "/home/trudy/.cache/quillfen", "/home/trudy/.quillfen"]
# Names behind the links that leave: /root's, the bait's and /etc's.
HIDDEN = {"marker.bin", "root-only-name.txt", "bait-file", ".cachebait", "passwd", "hostname"}


def document(name):
    with open(f"{work}/{name}.json", encoding="utf-8") as f:
        return json.load(f)


def export_names(path):
    with open(path, encoding="utf-8") as f:
        tree = json.load(f)[3]
    names = set()

    def walk(node):
        if isinstance(node, list):
            names.add(node[0]["name"])
            for child in node[1:]:
                walk(child)
        else:
            names.add(node["name"])

    walk(tree)
    return names


for name in ["workers-1", "workers-3", "export", "eperm", "enosys"]:
    doc = document(name)
    meta = doc["meta"]
    roots = ["/home/carol/.cache/quillfen", "/home/carol/.quillfen"]
    check(meta["scan_roots"] == roots, f"{name}: roots {meta['scan_roots']}")
    check(meta.get("scan_root_aliases") ==
          [{"kept": "", "reason": LEAVES, "skipped": path} for path in OUTSIDE],
          f"{name}: left out {meta.get('scan_root_aliases')}")
    check(meta["scanned_files"] == 2, f"{name}: {meta['scanned_files']} files, not 2")
    bytes_by_category = {c["name"]: c["logical_bytes"] for c in doc["categories"]}
    check(bytes_by_category["quillfen"] == 4000,
          f"{name}: quillfen holds {bytes_by_category['quillfen']} bytes, not 4000")
    check(all(c["logical_bytes"] < 7777777 for c in doc["categories"] if c["name"] != "other"),
          f"{name}: the marker counts: {doc['categories']}")
    check(set(meta["root_elapsed_ms"]) == set(roots), f"{name}: walked {meta['root_elapsed_ms']}")

for name in ["export", "eperm"]:
    names = export_names(f"{out}/{name}.json")
    check(not names & HIDDEN, f"{name}: the export lists {sorted(names & HIDDEN)}")
    want = {"carol-own.bin", "inside.bin"}
    check(want <= names, f"{name}: the export lacks {sorted(want - names)}")
finish()
PY

# A race, 20 tries: eve's ~/.quillfen is flipped between a link into her
# home and one to /root, each flip one rename, while the scans run. Whether
# the link leaves when the roots are collected or only when the root is
# walked, /root is never counted nor listed.
mkdir -p "$H/eve/q-real"
put "$H/eve/q-real/eve-own.bin" 500
chown -R -h 1004:1004 "$H/eve"
ln -s q-real "$H/eve/.quillfen"
(
  while :; do
    ln -s /root "$H/eve/.out" && mv -Tf "$H/eve/.out" "$H/eve/.quillfen"
    ln -s q-real "$H/eve/.in" && mv -Tf "$H/eve/.in" "$H/eve/.quillfen"
  done
) &
flipper=$!
trap 'kill "$flipper" 2>/dev/null || true; tmux_stop; _fake_system_cleanup' EXIT
for try in $(seq 20); do
  scan_ok "race-$try" /koru/koru-scanner scan --mode immutable --workers 2 --export "/out/race-$try.json"
done
kill "$flipper"
wait "$flipper" 2>/dev/null || true

PYTHONPATH="$(dirname "$0")/lib" python3 - "$FAKE_WORK" "$R/out" <<'PY'
import json
import sys

from checks import check, finish

work, out = sys.argv[1:3]
for attempt in range(1, 21):
    name = f"race-{attempt}"
    with open(f"{work}/{name}.json", encoding="utf-8") as f:
        doc = json.load(f)
    quillfen = next(c["logical_bytes"] for c in doc["categories"] if c["name"] == "quillfen")
    check(quillfen in (4000, 4500), f"{name}: quillfen holds {quillfen} bytes")
    with open(f"{out}/{name}.json", encoding="utf-8") as f:
        text = f.read()
    check("marker.bin" not in text and "root-only-name.txt" not in text,
          f"{name}: the export lists /root")
finish()
PY

# The browser walks the same roots: carol's home only.
browse_immutable() {
  tmux_start "chroot $R /usr/bin/env LANG=C.UTF-8 $* /koru/koru-scanner browse --mode immutable --lang en"
  tmux_wait_for "sorted by size"
}
no_other_home() {
  local user
  for user in mallory trudy dave; do
    ! tmux_screen | grep -qF "$user/" || fail "browse $1 shows $user: $(tmux_screen)"
  done
  ! tmux_screen | grep -qF "marker.bin" || fail "browse $1 shows /root: $(tmux_screen)"
  tmux_keys q
  [[ $(tmux_status) == 0 ]] || fail "browse $1: exit status $(tmux_status), $(cat "$TMUX_WORK/stderr")"
}
for launcher in "" "/koru/deny_openat2 EPERM"; do
  # shellcheck disable=SC2086 # the launcher is a command and its argument
  browse_immutable $launcher
  tmux_wait_for_line " /"
  tmux_keys Enter
  tmux_wait_for_line " /home"
  tmux_wait_for "carol/"
  no_other_home "${launcher:-with openat2}"
done
echo "browse: 2 passed, 0 failed"
