#!/usr/bin/env bash
# scan --explain-gap on a fake immutable system whose used space lies mostly
# beyond the scan roots: container storage, a journal and an ostree object no
# root covers, files beneath a directory later mounted over, a deleted file a
# process keeps open, and one held by two processes, one of which only maps it.
# Laid out once on the tmpfs root and once on an ext4 image at /persistent;
# every figure is checked against what this script measures with stat and
# statvfs, with workers 1, 2 and 8, without CAP_SYS_ADMIN, and with a holder
# that exits while the scans run.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
DEPLOY=$(printf 'a%.0s' {1..64}).0
MIB=1048576

put() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

mount_ext4_image "$R/persistent" 200 -E lazy_itable_init=0,lazy_journal_init=0

# Inside the roots: a little of everything.
put "$R/sysroot/ostree/deploy/zenlar/deploy/$DEPLOY/usr/bin/tool" 300000
put "$R/var/lib/quillfen/db" 40000
put "$R/persistent/ostree/data/$DEPLOY/checkout/usr/lib/lib.so" 500000
put "$R/persistent/srv/site/index.html" 70000

# Beyond them, on the tmpfs root.
put "$R/var/lib/containers/storage/overlay/l1/blob" $((60 * MIB))
put "$R/var/log/journal/machine/system.journal" $((30 * MIB))
put "$R/sysroot/ostree/repo/objects/3f/unused.file" $((20 * MIB))
ln -s ../../log "$R/var/lib/containers/link-to-log"
mkdir -p "$R/var/lib/containers/empty-a" "$R/var/lib/containers/empty-b"
# A file with two names beyond the roots is counted once.
put "$R/var/lib/containers/storage/two-names" $((3 * MIB))
ln "$R/var/lib/containers/storage/two-names" "$R/var/lib/containers/second-name"
put "$R/var/cache/hidden/old.img" $((15 * MIB))
# On the ext4 image.
put "$R/persistent/ostree/repo/objects/aa/object" $((20 * MIB))
put "$R/persistent/ostree/hidden/under.bin" $((9 * MIB))

# Written back first: on ext4 the blocks of a file's extent tree come with
# the write-back, and they count in its st_blocks.
sync
python3 - "$R" "$FAKE_WORK/expected.json" <<'PYTHON'
import json, os, sys
root, out = sys.argv[1], sys.argv[2]
def tree_bytes(path):
    total = 0
    for base, dirs, files in os.walk(root + path):
        for name in files:
            st = os.lstat(os.path.join(base, name))
            total += st.st_blocks * 512
    return total
def tree_bytes_once(path):
    seen, total = set(), 0
    for base, dirs, files in os.walk(root + path):
        for name in files:
            st = os.lstat(os.path.join(base, name))
            if (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                total += st.st_blocks * 512
    return total
json.dump({
    "/var/lib/containers": tree_bytes_once("/var/lib/containers"),
    "/var/log/journal": tree_bytes("/var/log/journal"),
    "/sysroot/ostree/repo": tree_bytes("/sysroot/ostree/repo"),
    "/var/cache/hidden": tree_bytes("/var/cache/hidden"),
    "/persistent/ostree/repo": tree_bytes("/persistent/ostree/repo"),
    "/persistent/ostree/hidden": tree_bytes("/persistent/ostree/hidden"),
}, open(out, "w"))
PYTHON

# Mounted over after the files were written: only a view without submounts shows them.
mount -t tmpfs cover "$R/var/cache/hidden"
mount -t tmpfs cover "$R/persistent/ostree/hidden"

# A log deleted while its writer keeps it open, on each device.
put "$R/var/log/app.log" $((25 * MIB))
put "$R/persistent/ostree/gone.log" $((7 * MIB))
sleep 1000 3<"$R/var/log/app.log" 4<"$R/persistent/ostree/gone.log" &
HOLDER=$!
# One held by two processes, one of them only through a mapping.
put "$R/var/tmp/shared.bin" $((12 * MIB))
sleep 1000 5<"$R/var/tmp/shared.bin" &
SHARER=$!
python3 -c '
import mmap, sys, time
f = open(sys.argv[1], "rb")
m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
f.close()
print("mapped", flush=True)
time.sleep(1000)
' "$R/var/tmp/shared.bin" >"$FAKE_WORK/mapper.out" &
MAPPER=$!
trap 'kill $HOLDER $SHARER $MAPPER 2>/dev/null || true; _fake_system_cleanup' EXIT
for _ in $(seq 100); do
  grep -q mapped "$FAKE_WORK/mapper.out" 2>/dev/null && break
  sleep 0.05
done
grep -q mapped "$FAKE_WORK/mapper.out" || fail "the mapping process did not start"
sync
rm "$R/var/log/app.log" "$R/persistent/ostree/gone.log" "$R/var/tmp/shared.bin"

python3 - "$HOLDER" "$SHARER" "$MAPPER" "$FAKE_WORK/held.json" <<'PYTHON'
import json, os, sys
holder, sharer, mapper, out = sys.argv[1:5]
held = {}
for pid in (holder, sharer):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        st = os.stat(f"/proc/{pid}/fd/{fd}")
        target = os.readlink(f"/proc/{pid}/fd/{fd}")
        if st.st_nlink == 0 and target.endswith(" (deleted)"):
            held.setdefault(target, [st.st_blocks * 512, st.st_size, []])[2].append(int(pid))
json.dump(held, open(out, "w"))
PYTHON

scan() {
  local name=$1
  shift
  in_fake_root "$@" >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
    fail "$name: scan failed: $(cat "$FAKE_WORK/$name.err")"
}
for workers in 1 2 8; do
  scan "w$workers" /usr/bin/env PROGRESS=false /koru/koru-scanner scan --explain-gap \
    --tree-min-mib 10 --workers "$workers"
done
scan plain /usr/bin/env PROGRESS=false /koru/koru-scanner scan --workers 2
scan env /usr/bin/env PROGRESS=false KORU_EXPLAIN_GAP=true KORU_TREE_MIN_MIB=10 \
  /koru/koru-scanner scan --workers 2
scan nocap /usr/bin/setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin \
  /usr/bin/env PROGRESS=false /koru/koru-scanner scan --explain-gap --tree-min-mib 10
in_fake_root python3 -c '
import json, os
for mount in ("/", "/persistent"):
    s = os.statvfs(mount)
    print(json.dumps([mount, (s.f_bfree - s.f_bavail) * s.f_frsize]))
' >"$FAKE_WORK/reserved.lines"

# Holders that exit while the scan reads /proc: the scan still succeeds.
for try in 1 2 3 4 5; do
  put "$R/var/tmp/brief.$try" $((2 * MIB))
  (sleep "0.0$try" 3<"$R/var/tmp/brief.$try") &
  rm "$R/var/tmp/brief.$try"
  scan "brief$try" /usr/bin/env PROGRESS=false /koru/koru-scanner scan --explain-gap --workers 2
done

# Growth outside the roots, to diff: named where it happened, not as gap.
put "$R/var/tmp/grown.bin" $((20 * MIB))
scan grown /usr/bin/env PROGRESS=false /koru/koru-scanner scan --explain-gap --tree-min-mib 10
cp "$FAKE_WORK/w1.json" "$FAKE_WORK/grown.json" "$R/tmp/"
in_fake_root /koru/koru-scanner diff --lang en /tmp/w1.json /tmp/grown.json >"$FAKE_WORK/diff.txt" ||
  fail "diff failed"
grep -qF -- "- /var/tmp (directory): below the cut → 20.00 MiB (at least +10.00 MiB over the cut)" "$FAKE_WORK/diff.txt" ||
  fail "diff does not name /var/tmp: $(cat "$FAKE_WORK/diff.txt")"
in_fake_root /usr/bin/env PROGRESS=false /koru/koru-scanner report --lang en -i /tmp/w1.json \
  >"$FAKE_WORK/report.txt" || fail "report failed"
for wanted in "[where the rest of the used space is]" "/var/lib/containers" "/var/cache/hidden" \
  "held by sleep (pid $HOLDER)" "/var/log/app.log"; do
  grep -qF -- "$wanted" "$FAKE_WORK/report.txt" || fail "the report lacks $wanted"
done

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" \
  "$HOLDER" "$SHARER" "$MAPPER" <<'PYTHON'
import json, sys
from checks import check, finish
work, holder, sharer, mapper = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
MIB = 1048576
expected = json.load(open(f"{work}/expected.json"))
held = json.load(open(f"{work}/held.json"))
reserved = dict(json.loads(line) for line in open(f"{work}/reserved.lines"))
docs = {name: json.load(open(f"{work}/{name}.json"))
        for name in ("w1", "w2", "w8", "plain", "env", "nocap")}

def identity_holds(gap):
    parts = (gap["walked"] + gap["outside_roots"]["physical_bytes"]
             + gap["under_mount_points"]["physical_bytes"] + gap["deleted_open"]["physical_bytes"]
             + gap["directories_and_links"] + gap["unexplained"] - gap["overcount"])
    return parts == gap["used"]

def find_node(nodes, path):
    """The node at `path` below the places (full paths from their root's path)."""
    for node in nodes:
        base = node.get("path")
        stack = [(node, base)]
        while stack:
            n, p = stack.pop()
            if p == path:
                return n
            for child in n["dirs"]:
                stack.append((child, (p.rstrip("/") + "/" + child["name"])))
    return None

doc = docs["w1"]
check("gap_explained" not in docs["plain"], "a plain scan writes no gap_explained")
check(list(doc.keys())[-1] == "gap_explained", "gap_explained is the last member")
check(docs["env"]["gap_explained"] == doc["gap_explained"], "KORU_EXPLAIN_GAP=true is the switch")
plain = dict(docs["plain"]); explained = dict(doc)
for d in (plain, explained):
    d.pop("gap_explained", None); d.pop("meta", None); d.pop("timestamp", None)
check(plain == explained, "the rest of the document does not change with the switch")
for name in ("w2", "w8"):
    check(docs[name]["gap_explained"] == doc["gap_explained"],
          f"workers 1 and {name} give the same gap_explained")

gaps = {g["mount"]: g for g in doc["gap_explained"]}
check(sorted(gaps) == ["/", "/persistent"], f"one entry per device with a gap: {sorted(gaps)}")
partitions = {p["mount"]: p for p in doc["partitions"]}
for mount, gap in gaps.items():
    check(identity_holds(gap), f"{mount}: the parts add up to used exactly")
    check(gap["used"] == partitions[mount]["used"], f"{mount}: used is the partition's")
    check(gap["unexplained"] <= MIB, f"{mount}: at most 1 MiB unexplained, got {gap['unexplained']}")
    check(gap["overcount"] == 0, f"{mount}: no overcount on {partitions[mount]['fstype']}")
    check(gap["reserved"] == reserved[mount], f"{mount}: reserved is statvfs's")
    check(gap["under_mount_points"]["checked"] and gap["deleted_open"]["checked"],
          f"{mount}: every part checked as root")
    walked = sum(c["physical_bytes"] for c in docs["plain"]["partition_by_category"][mount])
    backfill = docs["plain"]["meta"].get("other_backfill_by_mount", {}).get(mount, 0)
    check(gap["walked"] == walked - backfill, f"{mount}: walked is what the roots charged")
    # The default document's gap is used minus everything walked, other files included.
    check(backfill == gap["used"] - gap["walked"], f"{mount}: the gap is used minus walked")

root, persistent = gaps["/"], gaps["/persistent"]
for path in ("/var/lib/containers", "/var/log/journal", "/sysroot/ostree/repo"):
    node = find_node(root["outside_roots"]["places"], path)
    check(node is not None and node["physical_bytes"] == expected[path],
          f"{path}: {node and node['physical_bytes']} outside the roots, expected {expected[path]}")
node = find_node(persistent["outside_roots"]["places"], "/persistent/ostree/repo")
check(node is not None and node["physical_bytes"] == expected["/persistent/ostree/repo"],
      "/persistent/ostree/repo outside the roots")
check(find_node(root["outside_roots"]["places"], "/var/lib/quillfen") is None,
      "a scan root is not walked again")
hidden = {p["path"]: p for p in root["under_mount_points"]["places"]}
check(hidden.get("/var/cache/hidden", {}).get("physical_bytes") == expected["/var/cache/hidden"]
      and hidden["/var/cache/hidden"]["files"] == 1, f"the files under /var/cache/hidden: {hidden}")
hidden = {p["path"]: p for p in persistent["under_mount_points"]["places"]}
check(hidden.get("/persistent/ostree/hidden", {}).get("physical_bytes")
      == expected["/persistent/ostree/hidden"], "the files under /persistent/ostree/hidden")

files = {f["path"]: f for g in gaps.values() for f in g["deleted_open"]["files"]}
for link, (physical, logical, pids) in held.items():
    path = link[:-len(" (deleted)")]
    relative = path[path.index("/root/") + len("/root"):] if "/root/" in path else path
    f = files.get(relative)
    check(f is not None and f["physical_bytes"] == physical and f["logical_bytes"] == logical,
          f"deleted {relative}: {f}, expected {physical}")
    if f is None:
        continue
    holders = [h["pid"] for h in f["holders"]]
    if relative.endswith("shared.bin"):
        check(holders == sorted([sharer, mapper]), f"shared.bin held by both: {holders}")
        commands = sorted(h["command"] for h in f["holders"])
        check(commands == ["python3", "sleep"], f"holders' commands: {commands}")
    else:
        check(holders == [holder], f"{relative} held by the sleeping writer: {holders}")
    check(f["pid"] == f["holders"][0]["pid"] and f["command"] == f["holders"][0]["command"]
          and f["uid"] == 0, f"{relative}: the first holder named at the top")
check(len(files) == 3, f"three deleted files held: {sorted(files)}")
check(root["deleted_open"]["physical_bytes"] == sum(
    f["physical_bytes"] for f in root["deleted_open"]["files"]), "deleted bytes summed")

nocap = {g["mount"]: g for g in docs["nocap"]["gap_explained"]}
for mount, gap in nocap.items():
    check(not gap["under_mount_points"]["checked"], f"{mount}: not checked without CAP_SYS_ADMIN")
    check(gap["under_mount_points"]["places"] == [] and
          gap["under_mount_points"]["physical_bytes"] == 0, f"{mount}: nothing guessed")
    check(identity_holds(gap), f"{mount}: the parts add up without CAP_SYS_ADMIN")
    full = gaps[mount]
    check(gap["outside_roots"] == full["outside_roots"], f"{mount}: the same places outside")
    check(gap["unexplained"] - full["unexplained"] ==
          full["under_mount_points"]["physical_bytes"] + full["directories_and_links"]
          - gap["directories_and_links"],
          f"{mount}: what lies under mount points becomes unexplained")

for try_ in range(1, 6):
    brief = json.load(open(f"{work}/brief{try_}.json"))
    check(all(identity_holds(g) for g in brief["gap_explained"]),
          f"try {try_}: the parts add up while holders exit")
finish()
PYTHON
