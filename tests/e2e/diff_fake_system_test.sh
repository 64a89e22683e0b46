#!/usr/bin/env bash
# `diff` on two real scans of a fake system: scan, add files in a home, under
# an existing unclaimed directory and in a new one, scan again, and compare.
# The changes are checked against the sizes of the files this script wrote;
# scans seconds apart give no rate and no projection, and say why.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
put() { # path size
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

mount_ext4_image "$R/persistent" 32 -E lazy_itable_init=0,lazy_journal_init=0
mkdir -p "$R/persistent/ostree/data"
put "$R/home/user1/notes.txt" 100000
put "$R/persistent/extra/a" 20000
sync

scan() { # name
  in_fake_root /usr/bin/env PROGRESS=false /koru/koru-scanner scan >"$FAKE_WORK/$1.json" ||
    fail "scan $1 failed"
}

scan old
# Scans a second apart, so the interval is positive whatever the clock's resolution.
sleep 1
put "$R/home/user1/Downloads/big.iso" 3145728
put "$R/persistent/extra/b" 50000
put "$R/persistent/newdir/x" 40000
sync
scan new

sum_before=$(sha256sum "$FAKE_WORK/old.json" "$FAKE_WORK/new.json")
"$KORU_SCANNER" diff --json "$FAKE_WORK/old.json" "$FAKE_WORK/new.json" >"$FAKE_WORK/diff.json" ||
  fail "diff --json failed"
"$KORU_SCANNER" diff --lang en "$FAKE_WORK/old.json" "$FAKE_WORK/new.json" >"$FAKE_WORK/diff.txt" ||
  fail "diff failed"
[[ $(sha256sum "$FAKE_WORK/old.json" "$FAKE_WORK/new.json") == "$sum_before" ]] ||
  fail "diff changed a document"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" <<'PYTHON'
import json, os, sys
from checks import check, finish

root, work = sys.argv[1], sys.argv[2]
old = json.load(open(os.path.join(work, "old.json")))
new = json.load(open(os.path.join(work, "new.json")))
diff = json.load(open(os.path.join(work, "diff.json")))
text = open(os.path.join(work, "diff.txt"), encoding="utf-8").read().splitlines()


def physical(path):
    return os.lstat(root + path).st_blocks * 512


big, b, x = physical("/home/user1/Downloads/big.iso"), physical("/persistent/extra/b"), physical("/persistent/newdir/x")

check(list(diff) == ["old", "new", "interval_seconds", "warnings", "biggest_growth", "partitions",
                     "categories", "dirs"], f"keys {list(diff)}")
check(diff["old"] == {"timestamp": old["timestamp"], "scan_mode": old["meta"]["scan_mode"],
                      "scanned_files": old["meta"]["scanned_files"]}, f"old {diff['old']}")
check(diff["warnings"] == [], f"warnings {diff['warnings']}")
check(diff["new"]["scanned_files"] == old["meta"]["scanned_files"] + 3, f"new {diff['new']}")
check(isinstance(diff["interval_seconds"], int) and diff["interval_seconds"] >= 1, f"interval {diff['interval_seconds']}")

home = diff["categories"][5]
check(home["name"] == "home" and home["physical_delta"] == big, f"home {home} vs {big}")
check(home["logical_delta"] == 3145728, f"home logical {home}")
other = diff["categories"][6]
check(other["logical_delta"] == 90000, f"other logical {other}")

dirs = {d["path"]: d for d in diff["dirs"]}
check(dirs.get("/home", {}).get("physical_delta") == big, f"/home {dirs.get('/home')}")
extra = dirs.get("/persistent/extra", {})
check(extra.get("physical_delta") == b and extra.get("logical_delta") == 50000, f"extra {extra}")
newdir = dirs.get("/persistent/newdir", {})
check(newdir.get("old_physical", 0) is None and newdir.get("physical_delta", 0) is None
      and newdir.get("new_physical") == x, f"newdir {newdir}")
deltas = [d["physical_delta"] for d in diff["dirs"] if d["physical_delta"] is not None]
check(deltas == sorted(deltas, reverse=True), f"dirs order {deltas}")
check(diff["dirs"][0]["path"] == "/home", f"first dir {diff['dirs'][0]}")

parts = {p["mount"]: p for p in diff["partitions"]}
check(set(parts) == {p["mount"] for p in new["partitions"]}, f"mounts {sorted(parts)}")
persistent = parts.get("/persistent", {})
check((persistent.get("used_delta") or 0) > 0, f"/persistent {persistent}")
for p in diff["partitions"]:
    check(p["growth_per_day"] is None and p["days_to_full"] is None, f"projection {p}")
check(diff["biggest_growth"] == {"kind": "directory", "name": "/home", "bytes": big},
      f"biggest growth {diff['biggest_growth']}")

check(text[0] == "KORU scan comparison", f"title {text[:1]}")
check(text[2].startswith("summary: partition ") and
      " grew most (+" in text[2] and
      "; no projection: the scans are less than an hour apart); " in text[2] and
      text[2].endswith("; biggest growth: directory /home (+3.00 MiB)"), f"summary {text[2]}")
check(f"old scan: {old['timestamp']}" in text and f"new scan: {new['timestamp']}" in text, "timestamps")
check(not any(line.startswith("warning: ") for line in text), "no warning")
check(any(line.startswith("- /persistent/newdir | category other | mount /persistent | physical not in the top lists → ")
          for line in text), "one-sided directory line")
check(text[-2:] == ["[projections]", "- no projections: the scans are less than an hour apart"],
      f"projections {text[-2:]}")
finish()
PYTHON

# Swapped arguments: still compared, and said plainly.
"$KORU_SCANNER" diff --lang en "$FAKE_WORK/new.json" "$FAKE_WORK/old.json" >"$FAKE_WORK/swapped.txt" ||
  fail "swapped diff failed"
grep -qx 'warning: the old scan is newer than the new one; are the arguments swapped?' "$FAKE_WORK/swapped.txt" ||
  fail "swapped diff has no warning"
grep -Eq '^- /home \| .* \| physical [^|]* \(-3\.00 MiB\) \|' "$FAKE_WORK/swapped.txt" ||
  fail "swapped diff does not show /home shrinking: $(grep '^- /home ' "$FAKE_WORK/swapped.txt")"
echo "swapped order: ok"
