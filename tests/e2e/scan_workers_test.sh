#!/usr/bin/env bash
# The same document for every number of walking threads: a fake immutable
# system with bind and mirror mounts, hard links within and across roots, a
# file mount point and overlapping roots is scanned with --workers 1, 2, 3 and
# 8, several times each, and every document must equal the sequential one
# once time values and unspecified orders are set aside. Two hard-linked pairs
# under /home are laid out so that, whatever order the file system lists the
# users in, one pair is met first at the bottom of a slow subtree while its
# other name sits in a subtree that threads finish first.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
quiet_mkfs=(-E lazy_itable_init=0,lazy_journal_init=0)

put() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

mount_ext4_image "$R/persistent" 64 "${quiet_mkfs[@]}"
mount_ext4_image "$R/boot" 8 "${quiet_mkfs[@]}"
mkdir -p "$R/persistent/srv/data disk" "$R/persistent/zmirror" "$R/home"
mount_ext4_image "$R/persistent/srv/data disk" 16 "${quiet_mkfs[@]}"
mount --bind "$R/persistent/srv/data disk" "$R/persistent/zmirror"

P=$R/persistent
DEPLOY=$(printf 'a%.0s' {1..64}).0
put "$R/sysroot/ostree/deploy/zenlar/deploy/$DEPLOY/usr/bin/tool" 70000
put "$R/var/lib/quillfen/layers/app/files/data.bin" 25000
put "$R/boot/immutable/vmlinuz" 30000
put "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" 40000
put "$P/overlay/data/layer-1/etc/conf" 9000
put "$P/overlay/data/old.bak/usr/x" 3000
put "$P/ostree/snapshot/1/data" 6000
for user in u1 u2; do
  # A slow subtree: a chain with files at every level, under the package dir.
  chain=$P/home/$user/.quillfen/app
  for level in $(seq 1 40); do
    chain=$chain/l$level
    mkdir -p "$chain"
    (cd "$chain" && touch f{1..30})
  done
  echo "$chain" >"$FAKE_WORK/bottom-$user"
  put "$P/home/$user/docs/notes" 500
done
put "$(cat "$FAKE_WORK/bottom-u1")/first-met-1" 70000
ln "$(cat "$FAKE_WORK/bottom-u1")/first-met-1" "$P/home/u2/docs/first-met-1"
put "$(cat "$FAKE_WORK/bottom-u2")/first-met-2" 80000
ln "$(cat "$FAKE_WORK/bottom-u2")/first-met-2" "$P/home/u1/docs/first-met-2"
mkdir -p "$P/extra/many"
(cd "$P/extra/many" && touch f{0001..4100})
put "$P/extra/a/b/c" 20000
put "$P/loose.bin" 12000
put "$P/srv/a" 8000
put "$P/srv/sub/deeper/b" 3000
put "$P/srv/data disk/blob.bin" 90000
put "$P/srv/data disk/dir/x" 1000
ln "$P/srv/a" "$P/srv/sub/a-again"
ln "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" "$P/srv/libshared-link.so"
ln "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" "$P/home/u1/docs/shared-link"
# A file mount point: one inode with one link, met under two roots.
put "$P/srv/mounted-file" 6000
touch "$P/extra/file-mount"
mount --bind "$P/srv/mounted-file" "$P/extra/file-mount"
# Overlapping roots: a root that is a link into another root.
ln -s srv/sub "$P/link-root"
mount --bind "$P/home" "$R/home"
sync

run_scan() {
  local name=$1
  shift
  in_fake_root /usr/bin/env "$@" >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
    fail "scan $name failed: $(cat "$FAKE_WORK/$name.err")"
}

names=()
for mode in full immutable; do
  for workers in 1 2 3 8; do
    for run in 1 2 3; do
      name=$mode-$workers-$run
      run_scan "$name" PROGRESS=false /koru/koru-scanner scan --mode "$mode" --workers "$workers"
      names+=("$name")
    done
  done
done
run_scan progress-2 PROGRESS=true /koru/koru-scanner scan --workers 2
run_scan default PROGRESS=false /koru/koru-scanner scan

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" "${names[@]}" <<'PYTHON'
import json, os, re, sys
from checks import check, finish

work, names = sys.argv[1], sys.argv[2:]


def load(name):
    with open(os.path.join(work, name + ".json"), "rb") as raw:
        return raw.read()


def normalized(source):
    """The document without time values, with unspecified orders fixed."""
    doc = json.loads(source)
    doc.pop("timestamp")
    meta = doc["meta"]
    meta.pop("timing")
    meta["root_elapsed_ms"] = sorted(meta["root_elapsed_ms"])
    doc["top_dirs"] = sorted(doc["top_dirs"], key=lambda d: json.dumps(d, sort_keys=True))
    return doc


for mode in ("full", "immutable"):
    sequential = normalized(load(f"{mode}-1-1"))
    for name in names:
        if name.startswith(mode + "-"):
            check(normalized(load(name)) == sequential, f"{name} differs from {mode}-1-1")
    if mode == "full":
        # The pairs are charged once, to the category of the name met first.
        check(sequential["meta"]["scanned_files"] > 6000, "the fake system has several batches")
        home = next(c for c in sequential["categories"] if c["name"] == "home")
        quillfen = next(c for c in sequential["categories"] if c["name"] == "quillfen")
        check(home["logical_bytes"] + quillfen["logical_bytes"] >= 150000, "pairs charged")

# The default worker count gives the document of --workers 1 byte for byte,
# apart from the time values.
check(normalized(load("default")) == normalized(load("full-1-1")), "default differs from --workers 1")

# Progress with threads: whole lines, file counts on the batch, never down.
LINE = re.compile(r"^\[\d\d:\d\d:\d\d\] (\S+) *? (.+) \((?:(\d+)/(\d+)|files:(\d+)) (\d+\.\d)% elapsed:(\d+)s\)$")
lines = open(os.path.join(work, "progress-2.err"), encoding="utf-8").read().splitlines()
parsed = [LINE.match(line) for line in lines]
check(lines and all(parsed), f"progress lines whole: {[l for l, m in zip(lines, parsed) if not m][:3]}")
if lines and all(parsed):
    scanned = json.loads(load("progress-2"))["meta"]["scanned_files"]
    counts = [int(m.group(5)) for m in parsed if m.group(1) == "scan_files"]
    check(counts == [2000 * (i + 1) for i in range(scanned // 2000)], f"scan_files counts {counts}")
    percents = [float(m.group(6)) for m in parsed]
    check(percents == sorted(percents), f"percents never go down: {percents}")
finish()
PYTHON
