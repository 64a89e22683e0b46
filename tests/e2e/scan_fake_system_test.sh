#!/usr/bin/env bash
# The whole scan, in both modes, on a fake immutable system: loop-mounted ext4
# images at /persistent, /boot and a mount point with a space in its name (also
# mirrored by a bind mount), /home bound to /persistent/home, hard links within
# and across roots, a sparse file, links, a FIFO, a device node and awkward
# names. The document is checked against figures this script computes itself
# from the files it wrote, their metadata and statvfs.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
DEPLOY=$(printf 'a%.0s' {1..64}).0
DEPLOY2=$(printf '0123456789abcdef%.0s' {1..4}).3
quiet_mkfs=(-E lazy_itable_init=0,lazy_journal_init=0)

# Writes SIZE bytes of real (allocated) data to a new file.
put() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

mount_ext4_image "$R/persistent" 64 "${quiet_mkfs[@]}"
mount_ext4_image "$R/boot" 8 "${quiet_mkfs[@]}"
mkdir -p "$R/persistent/srv/data disk" "$R/persistent/zmirror" "$R/home"
mount_ext4_image "$R/persistent/srv/data disk" 16 "${quiet_mkfs[@]}"
mount --bind "$R/persistent/srv/data disk" "$R/persistent/zmirror"

# The read-only system deployment and the package store, on the root tmpfs.
put "$R/sysroot/ostree/deploy/zenlar/deploy/$DEPLOY/usr/bin/tool" 70000
put "$R/sysroot/ostree/deploy/zenlar/deploy/$DEPLOY/usr/lib/libc.so" 123456
put "$R/sysroot/ostree/repo/objects/ab/cdef" 5000
put "$R/var/lib/quillfen/layers/app/files/data.bin" 250000
put "$R/var/lib/quillfen/db" 3000

# /boot: kernel files and a filler that leaves the image nearly full.
put "$R/boot/immutable/vmlinuz" 300000
put "$R/boot/immutable/initrd.img" 150000
put "$R/boot/filler" 5500000

# The writable state.
P=$R/persistent
put "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" 400000
put "$P/ostree/data/$DEPLOY/checkout/etc/os-release" 200
put "$P/ostree/data/$DEPLOY2/pending_clean_flag" 0
put "$P/ostree/data/status.list" 100
put "$P/overlay/data/layer-1/etc/conf" 9000
put "$P/overlay/data/$DEPLOY/usr/local/bin/x" 40000
put "$P/overlay/data/old.bak/usr/x" 30000
put "$P/overlay/data/tmp/scratch" 7000
put "$P/ostree/snapshot/1/data" 60000
put "$P/home/user1/docs/report.txt" 33333
put "$P/home/user1/.quillfen/app/bin" 77777
put "$P/home/user1/.cache/other/junk" 4444
put "$P/home/user2/.quillfen/x" 5555
put "$P/home/user2/.cache/quillfen/blob" 66666
put "$P/home/user3/notes" 10
put "$P/home/top-level-file" 1234
put "$P/extra/a/b/c" 20000
mkdir -p "$P/extra/many"
(cd "$P/extra/many" && touch f{0001..4100})
put "$P/loose.bin" 12000
put "$P/bad"$'\xff'"/inside" 2500
put "$P/srv/a" 8000
put "$P/srv/sub/deeper/b" 3000
put "$P/srv/new"$'\n'"line.txt" 600
put "$P/srv/caf"$'\xe9'".txt" 700
put "$P/srv/data disk/blob.bin" 90000
put "$P/srv/data disk/dir/x" 1000
# Hard links: within one root, across roots, and from a home into the data deployment.
ln "$P/srv/a" "$P/srv/sub/a-again"
ln "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" "$P/srv/libshared-link.so"
ln "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" "$P/home/user1/docs/shared-link"
# A sparse file: 1 GiB long, one block written.
truncate -s 1G "$P/srv/sparse.img"
printf 'x' | dd of="$P/srv/sparse.img" conv=notrunc status=none
# Things that are never counted and never opened.
ln -s /var/lib/quillfen "$P/srv/escape"
ln -s a "$P/srv/a-symlink"
mkfifo "$P/srv/pipe"
mknod "$P/srv/null" c 1 3
# A root that is a link (followed) and one that aliases an earlier root.
ln -s srv/sub "$P/link-root"
ln -s /var/lib/quillfen "$P/qlink"
mount --bind "$P/home" "$R/home"
sync

# Runs the scanner inside the fake root; stdout and stderr go to NAME.json and NAME.err.
run_scanner() {
  local name=$1
  shift
  in_fake_root /usr/bin/env "$@" >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err"
}

run_scanner full PROGRESS=false TOP=40 /koru/koru-scanner scan ||
  fail "full scan failed: $(cat "$FAKE_WORK/full.err")"
run_scanner immutable PROGRESS=false TOP=40 /koru/koru-scanner scan --mode immutable ||
  fail "immutable scan failed: $(cat "$FAKE_WORK/immutable.err")"
run_scanner progress TOP=40 /koru/koru-scanner scan ||
  fail "scan with progress failed: $(cat "$FAKE_WORK/progress.err")"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" <<'PYTHON'
import json, os, re, stat, sys

ROOT = os.fsencode(sys.argv[1])
WORK = sys.argv[2]
CATEGORIES = ["system_deploy", "data_deploy", "mod_layer", "snapshot", "quillfen", "home", "other"]
GAP = "<unattributed-used-gap>"
DEPLOY_ID = re.compile(rb"^[a-f0-9]{64}\.[0-9]+$")
from checks import check, finish



def real(path):
    return ROOT + path


def within(path, base):
    return path == base or path.startswith(base.rstrip(b"/") + b"/")


def text(path):
    return path.decode("utf-8", "replace")


def classify(p):
    if within(p, b"/sysroot/ostree/deploy/zenlar/deploy") or within(p, b"/boot/immutable"):
        return "system_deploy"
    if within(p, b"/persistent/ostree/data"):
        return "data_deploy"
    if within(p, b"/persistent/overlay/data"):
        rest = p[len(b"/persistent/overlay/data"):].lstrip(b"/")
        if not rest:
            return "mod_layer"
        layer = rest.split(b"/")[0]
        if layer.endswith(b".bak"):
            return "other"
        if layer.startswith(b"layer-") or DEPLOY_ID.match(layer):
            return "mod_layer"
        return "other"
    if within(p, b"/persistent/ostree/snapshot"):
        return "snapshot"
    parts = p.split(b"/")[1:]
    if within(p, b"/var/lib/quillfen"):
        return "quillfen"
    if within(p, b"/home"):
        if (len(parts) >= 3 and parts[2] == b".quillfen") or (
            len(parts) >= 4 and parts[2] == b".cache" and parts[3] == b"quillfen"):
            return "quillfen"
        return "home"
    return "other"


def mount_info():
    """mount point (inside the fake root) -> (source, fstype)"""
    found = {}
    with open("/proc/self/mountinfo", "rb") as table:
        for line in table:
            fields = line.split()
            point = fields[4].replace(b"\\040", b" ")
            rest = fields[fields.index(b"-") + 1:]
            if within(point, ROOT):
                inside = point[len(ROOT):] or b"/"
                found[inside] = (rest[1].decode(), rest[0].decode())
    return found


MOUNTS = mount_info()
PARTITIONS = [b"/", b"/boot", b"/home", b"/persistent", b"/persistent/zmirror"]
DEV = {m: os.stat(real(m)).st_dev for m in PARTITIONS}


def file_mount(path, dev):
    if dev == DEV[b"/persistent"]:
        return b"/home" if within(path, b"/home") else b"/persistent"
    for mount in (b"/persistent/zmirror", b"/boot", b"/"):
        if dev == DEV[mount]:
            return mount
    return b"/"


def other_key(path, mount):
    if mount == b"/":
        return b"/" + path[1:].split(b"/")[0]
    if within(path, mount):
        rest = path[len(mount):].lstrip(b"/")
        return mount + b"/" + rest.split(b"/")[0] if rest else mount
    return mount


def regular_files(root):
    """(path, lstat) of every regular file under a root, as the scan must see them."""
    try:
        top = os.lstat(real(root))
    except FileNotFoundError:
        return
    if stat.S_ISREG(top.st_mode):
        yield root, top
        return
    if stat.S_ISLNK(top.st_mode) and not os.path.isdir(real(root)):
        return
    stack = [root]
    while stack:
        directory = stack.pop()
        with os.scandir(real(directory)) as entries:
            for entry in entries:
                path = directory + b"/" + entry.name
                info = entry.stat(follow_symlinks=False)
                if stat.S_ISDIR(info.st_mode):
                    stack.append(path)
                elif stat.S_ISREG(info.st_mode):
                    yield path, info


def expected_document(roots):
    zero = lambda: {c: [0, 0] for c in CATEGORIES}
    categories = zero()
    by_partition = {m: zero() for m in PARTITIONS}
    root_bytes, root_mounts, other_dirs = {}, {}, {}
    seen = set()
    scanned = 0
    for root in roots:
        rc = classify(root)
        total = [0, 0]
        mounts = set()
        for path, info in regular_files(root):
            scanned += 1
            mount = file_mount(path, info.st_dev)
            mounts.add(mount)
            if (info.st_dev, info.st_ino) in seen:
                continue
            seen.add((info.st_dev, info.st_ino))
            fc = classify(path)
            c = rc if fc == "other" else fc
            size = (info.st_blocks * 512, info.st_size)
            for bucket in (categories[c], by_partition[mount][c], total):
                bucket[0] += size[0]
                bucket[1] += size[1]
            if rc == "other" and fc == "other":
                key = text(other_key(path, mount))
                entry = other_dirs.setdefault(key, [0, 0, ""])
                entry[0] += size[0]
                entry[1] += size[1]
                entry[2] = text(mount)
        root_bytes[text(root)] = (rc, total)
        root_mounts[text(root)] = {text(m) for m in mounts} or {""}
    return categories, by_partition, root_bytes, root_mounts, other_dirs, scanned


def statvfs_figures(mount):
    figures = os.statvfs(real(mount))
    total = figures.f_frsize * figures.f_blocks
    return total, total - figures.f_frsize * figures.f_bfree, figures.f_frsize * figures.f_bavail


FIXED = [b"/sysroot/ostree/deploy/zenlar/deploy", b"/boot/immutable", b"/persistent/ostree/data",
         b"/persistent/overlay/data", b"/persistent/ostree/snapshot", b"/var/lib/quillfen"]
LATER = [b"/persistent/bad\xff", b"/persistent/extra", b"/persistent/link-root",
         b"/persistent/loose.bin", b"/persistent/lost+found", b"/persistent/srv",
         b"/persistent/zmirror"]
MODES = {
    "full": (FIXED + [b"/home"] + LATER,
             [("/home", "/persistent/home"), ("/var/lib/quillfen", "/persistent/qlink")]),
    "immutable": (FIXED + [b"/home/user1/.quillfen", b"/home/user2/.cache/quillfen",
                           b"/home/user2/.quillfen"] + LATER,
                  [("/var/lib/quillfen", "/persistent/qlink")]),
}
WEIGHT = {"system_deploy": 14, "data_deploy": 20, "mod_layer": 18, "snapshot": 10,
          "quillfen": 24, "home": 120, "other": 12}
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d$")


def check_document(mode):
    roots, aliases = MODES[mode]
    with open(os.path.join(WORK, mode + ".json"), "rb") as raw:
        source = raw.read()
    check(source.endswith(b"}\n"), f"{mode}: document ends with one line feed")
    doc = json.loads(source)
    meta = doc["meta"]
    categories, by_partition, root_bytes, root_mounts, other_dirs, scanned = expected_document(roots)

    check(TIMESTAMP.match(doc["timestamp"]), f"{mode}: timestamp {doc['timestamp']}")
    check([p["mount"] for p in doc["partitions"]] == [text(m) for m in PARTITIONS],
          f"{mode}: partitions {[p['mount'] for p in doc['partitions']]}")
    for partition in doc["partitions"]:
        mount = partition["mount"].encode()
        total, used, available = statvfs_figures(mount)
        source_name, fstype = MOUNTS[mount]
        check((partition["total"], partition["used"], partition["available"]) == (total, used, available),
              f"{mode}: figures of {partition['mount']}")
        check((partition["device"], partition["fstype"]) == (source_name, fstype),
              f"{mode}: device of {partition['mount']}: {partition['device']} {partition['fstype']}")

    backfill = meta.get("other_backfill_by_mount", {})
    check([c["name"] for c in doc["categories"]] == CATEGORIES, f"{mode}: category order")
    for record in doc["categories"]:
        want = categories[record["name"]]
        extra = sum(backfill.values()) if record["name"] == "other" else 0
        check([record["physical_bytes"], record["logical_bytes"]] == [want[0] + extra, want[1]],
              f"{mode}: category {record['name']}: {record} expected {want} + {extra}")
    check(sorted(doc["partition_by_category"]) == sorted(text(m) for m in PARTITIONS),
          f"{mode}: partition_by_category keys")
    for mount, records in doc["partition_by_category"].items():
        check([r["name"] for r in records] == CATEGORIES, f"{mode}: {mount} category order")
        for record in records:
            want = by_partition[mount.encode()][record["name"]]
            extra = backfill.get(mount, 0) if record["name"] == "other" else 0
            check([record["physical_bytes"], record["logical_bytes"]] == [want[0] + extra, want[1]],
                  f"{mode}: {mount} {record['name']}: {record} expected {want} + {extra}")

    # The used space of each device that no walked file explains, `other`
    # files included, goes to `other`.
    groups = [[b"/"], [b"/boot"], [b"/home", b"/persistent"], [b"/persistent/zmirror"]]
    for group in groups:
        used = max(statvfs_figures(m)[1] for m in group)
        attributed = sum(by_partition[m][c][0] for m in group for c in CATEGORIES)
        charged = sum(backfill.get(text(m), 0) for m in group)
        check(charged == max(used - attributed, 0), f"{mode}: gap of {group}: {charged}")
        for m in group:
            if backfill.get(text(m)):
                key = "/" + GAP if m == b"/" else text(m) + "/" + GAP
                other_dirs[key] = [backfill[text(m)], 0, text(m)]

    top = {d["path"]: d for d in doc["top_dirs"]}
    check(len(doc["top_dirs"]) == len(roots) and set(top) == set(root_bytes), f"{mode}: top_dirs roots {sorted(top)}")
    for path, (category, total) in root_bytes.items():
        entry = top.get(path, {})
        check((entry.get("category"), entry.get("physical_bytes"), entry.get("logical_bytes")) ==
              (category, total[0], total[1]), f"{mode}: top dir {path}: {entry} expected {category} {total}")
        check(entry.get("mount") in root_mounts[path], f"{mode}: mount of {path}: {entry.get('mount')}")
    physical = [d["physical_bytes"] for d in doc["top_dirs"]]
    check(physical == sorted(physical, reverse=True), f"{mode}: top_dirs order")

    listed = {d["path"]: [d["physical_bytes"], d["logical_bytes"], d["mount"]] for d in doc["other_top_dirs"]}
    check(listed == other_dirs, f"{mode}: other_top_dirs {listed} expected {other_dirs}")
    check(all(d["category"] == "other" for d in doc["other_top_dirs"]), f"{mode}: other_top_dirs category")
    order = [(-d["physical_bytes"], d["path"].encode()) for d in doc["other_top_dirs"]]
    check(order == sorted(order), f"{mode}: other_top_dirs order")

    displayed = [text(r) for r in roots]
    check(meta["scan_roots"] == displayed, f"{mode}: scan_roots {meta['scan_roots']}")
    check(meta["scan_mode"] == mode, f"{mode}: scan_mode")
    check(meta.get("scan_root_aliases") ==
          [{"kept": k, "reason": "same-filesystem-object", "skipped": s} for k, s in aliases],
          f"{mode}: scan_root_aliases {meta.get('scan_root_aliases')}")
    check(meta.get("partition_mount_aliases") ==
          [{"kept": "/persistent/zmirror", "reason": "same-mirror-mount", "skipped": "/persistent/srv/data disk"}],
          f"{mode}: partition_mount_aliases {meta.get('partition_mount_aliases')}")
    weights = {text(r): 150 if r == b"/home" else WEIGHT[classify(r)] for r in roots}
    check(meta["scan_root_weights"] == weights, f"{mode}: scan_root_weights {meta['scan_root_weights']}")
    check(meta["scanned_files"] == scanned, f"{mode}: scanned_files {meta['scanned_files']} expected {scanned}")
    check(meta["scanned_roots"] == len(roots), f"{mode}: scanned_roots")
    check(sorted(meta["root_elapsed_ms"]) == sorted(displayed) and
          all(isinstance(v, int) for v in meta["root_elapsed_ms"].values()), f"{mode}: root_elapsed_ms")
    timing = meta["timing"]
    check(sorted(timing) == ["classify_ms", "collect_ms", "elapsed_ms", "files_per_second",
                             "finished_at", "scan_walk_ms", "started_at"], f"{mode}: timing keys")
    check(all(isinstance(timing[k], int) for k in ("classify_ms", "collect_ms", "elapsed_ms", "scan_walk_ms")),
          f"{mode}: timing integers")
    check(isinstance(timing["files_per_second"], float), f"{mode}: files_per_second is a float")
    check(TIMESTAMP.match(timing["started_at"]) and TIMESTAMP.match(timing["finished_at"]), f"{mode}: timing stamps")
    if mode == "full":
        check(open(os.path.join(WORK, "full.err")).read() == "", "PROGRESS=false prints nothing")
    return scanned, len(roots)


scanned, root_count = check_document("full")
check_document("immutable")

# Progress lines: one per event, in stage order, percentages never going down.
LINE = re.compile(r"^\[\d\d:\d\d:\d\d\] (\S+) *? (.+) \((?:(\d+)/(\d+)|files:(\d+)) (\d+\.\d)% elapsed:(\d+)s\)$")
lines = open(os.path.join(WORK, "progress.err"), encoding="utf-8").read().splitlines()
parsed = [LINE.match(line) for line in lines]
check(all(parsed) and lines, f"progress line shape: {[l for l, m in zip(lines, parsed) if not m][:3]}")
if all(parsed) and lines:
    stages = [m.group(1) for m in parsed]
    expected = ["init", "partition", "scan_roots"]
    for index in range(root_count):
        expected += ["scan_root_start", "scan_root_done"]
    expected += ["classify", "done"]
    without_files = [s for s in stages if s != "scan_files"]
    check(without_files == expected, f"progress stages {without_files}")
    check(sum(s == "scan_files" for s in stages) == scanned // 2000, f"scan_files events {stages.count('scan_files')}")
    check(all(line[11:26] == m.group(1).ljust(14) + " " for line, m in zip(lines, parsed)
              if len(m.group(1)) <= 14), "stage column padded to 14")
    percents = [float(m.group(6)) for m in parsed]
    check(percents == sorted(percents) and percents[0] == 0.0 and percents[-1] == 100.0, f"percents {percents}")
    check(parsed[-1].group(5) == str(scanned), "done line carries the file count")
with open(os.path.join(WORK, "progress.json")) as document:
    check(json.load(document)["meta"]["scanned_files"] == scanned, "progress run writes the same document")

finish()
PYTHON
