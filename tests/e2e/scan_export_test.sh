#!/usr/bin/env bash
# `scan --export` on a fake immutable system: ext4 images at /persistent and
# inside a root, /home bound to /persistent/home, roots on the tmpfs root, a
# root that is a file and one that is a link into another root; hard links
# within a directory, across directories and across roots, sparse files,
# names of 255 bytes, with a line feed, with control characters and not
# UTF-8, links, a FIFO, a device node, an empty directory and a directory of
# 2000 files. Before that system is laid out: no root at all, a single root
# that is a directory, and one that is a file.
#
# The export must hold every entry of every root, each as lstat shows it, in
# the order of the walk, the same for --workers 1 and 3 and through
# KORU_EXPORT, and in the immutable mode; the document on standard output
# must be the one of a scan without it, and each root's regular files must
# add up to its figures there. Debian's gdu must list the sizes its own way
# of counting gives, ncdu must write the same tree back, and `browse -f` must
# show what the scan charges. Run without the capabilities that let root read
# anything, a directory it cannot open is marked read_error. A path it cannot
# write fails the scan and leaves nothing behind; an existing file is
# replaced whole.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

for tool in gdu ncdu tmux setpriv; do
  if ! command -v "$tool" >/dev/null; then
    [[ "${CI:-}" == "true" ]] && fail "$tool is missing (scripts/setup.sh --tests installs it)"
    echo "SKIP: $tool is missing"
    exit 77
  fi
done
enter_private_namespace "$@"
make_fake_root
source "$(dirname "$0")/lib/tmux_browser.sh"
trap 'tmux_stop; _fake_system_cleanup' EXIT

R=$FAKE_ROOT
P=$R/persistent
MiB=1048576
DEPLOY=$(printf 'a%.0s' {1..64}).0
quiet_mkfs=(-b 4096 -E lazy_itable_init=0,lazy_journal_init=0)

put() { # path bytes
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

# Exports go to a file system of their own, so that writing them changes no
# figure of the scanned ones.
mkdir -p "$R/out" "$P"
mount -t tmpfs -o size=64m koru-out "$R/out"

# Runs the scanner inside the fake root: NAME.json and NAME.err get its
# standard output and error, NAME.status its exit status; the times around
# it go to NAME.when.
run_scan() {
  local name=$1 status=0
  shift
  date +%s >"$FAKE_WORK/$name.when"
  in_fake_root /usr/bin/env PROGRESS=false "$@" >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
    status=$?
  date +%s >>"$FAKE_WORK/$name.when"
  echo "$status" >"$FAKE_WORK/$name.status"
}

scan_ok() {
  run_scan "$@"
  [[ $(cat "$FAKE_WORK/$1.status") == 0 ]] || fail "scan $1 failed: $(cat "$FAKE_WORK/$1.err")"
}

# Before the fake system is laid out: no root at all, then /persistent
# holding one file, then one directory, its only root. That directory is
# then moved out of the way, keeping its inodes.
scan_ok none /koru/koru-scanner scan --export /out/none.json
put "$P/solo" 5000
run_scan solo-file /koru/koru-scanner scan --export /out/solo-file.json
rm "$P/solo"
put "$P/solo/d/f" 3000
ln "$P/solo/d/f" "$P/solo/g"
put "$P/solo/e" 100
scan_ok solo /koru/koru-scanner scan --workers 2 --export /out/solo.json
mv "$P/solo" "$R/solo"

mount_ext4_image "$P" 96 "${quiet_mkfs[@]}"
mkdir -p "$P/home" "$R/home" "$P/srv/disk"
# A second file system inside the root /persistent/srv.
mount_ext4_image "$P/srv/disk" 16 "${quiet_mkfs[@]}"

# Roots on the tmpfs root.
put "$R/sysroot/ostree/deploy/zenlar/deploy/$DEPLOY/usr/lib/libc.so" 123456
put "$R/boot/immutable/vmlinuz" 300000
put "$R/var/lib/quillfen/layers/app/files/data.bin" 250000
# Two roots below /persistent/ostree, one below /persistent/overlay.
put "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" 400000
put "$P/ostree/snapshot/1/data" 60000
put "$P/overlay/data/layer-1/etc/conf" 9000
# /home: a pair linked inside one directory, one across two directories.
put "$P/home/u1/docs/a" $((2 * MiB + 1))
ln "$P/home/u1/docs/a" "$P/home/u1/docs/a-link"
put "$P/home/u2/pics/p.raw" $((3 * MiB / 2))
mkdir -p "$P/home/u1/share"
ln "$P/home/u2/pics/p.raw" "$P/home/u1/share/p.raw"
put "$P/home/u1/.quillfen/app.bin" 77777
# Sparse: nothing allocated, and 2 MiB of data 40 MiB into 64 MiB.
truncate -s $((50 * MiB)) "$P/home/u2/sparse.img"
dd if=/dev/zero of="$P/home/u2/holey.img" bs="$MiB" count=2 seek=40 conv=notrunc status=none
truncate -s $((64 * MiB)) "$P/home/u2/holey.img"
# Across roots: /home is walked before /persistent/srv.
put "$P/srv/data.bin" 300000
ln "$P/srv/data.bin" "$P/home/u2/data.bin"
# Names.
N=$P/srv/names
put "$N/$(printf 'n%.0s' {1..255})" 1000
put "$N/$(printf '文%.0s' {1..85})" 2000
put "$N/new"$'\n'"line.txt" 600
put "$N/tab"$'\t'"quote\"back\\esc"$'\x1b'"del"$'\x7f' 700
put "$N/caf"$'\xe9'".txt" 800
# Things that are no regular file.
put "$P/srv/a" 8000
ln -s a "$P/srv/a-symlink"
ln -s /var/lib/quillfen "$P/srv/escape"
mkfifo "$P/srv/pipe"
mknod "$P/srv/null" c 1 3
mkdir -p "$P/srv/empty"
: >"$P/srv/empty-file"
mkdir -p "$P/srv/many"
(cd "$P/srv/many" && touch f{0001..2000})
# Root can read these; a process without CAP_DAC_OVERRIDE and
# CAP_DAC_READ_SEARCH cannot open the first, and can list the second but not
# look at what it holds.
put "$P/srv/locked/secret" 5000
put "$P/srv/listonly/f" 5000
put "$P/srv/listonly/sub/g" 5000
chmod 000 "$P/srv/locked"
chmod 0444 "$P/srv/listonly"
put "$P/srv/sub/deeper/b" 3000
put "$P/srv/disk/blob.bin" 900000
put "$P/srv/disk/sub/x" 1000
# Roots that are a file and a link to a directory.
put "$P/loose.bin" 12000
ln -s srv/sub "$P/link-root"
mount --bind "$P/home" "$R/home"
sync

drop_dac=(setpriv "--inh-caps=-dac_override,-dac_read_search"
  "--bounding-set=-dac_override,-dac_read_search")
scan_ok plain /koru/koru-scanner scan --workers 1
scan_ok workers-1 /koru/koru-scanner scan --workers 1 --export /out/workers-1.json
scan_ok workers-3 /koru/koru-scanner scan --workers 3 --export /out/workers-3.json
scan_ok from-env KORU_EXPORT=/out/from-env.json /koru/koru-scanner scan --workers 2
scan_ok immutable /koru/koru-scanner scan --mode immutable --export /out/immutable.json
scan_ok no-dac "${drop_dac[@]}" /koru/koru-scanner scan --workers 2 --export /out/no-dac.json
# An existing file, with a second name: replaced by a new file, not
# rewritten in place, so the second name keeps the old bytes.
head -c "$MiB" /dev/zero | tr '\0' x >"$R/out/replaced.json"
ln "$R/out/replaced.json" "$R/out/replaced-old.json"
scan_ok replaced /koru/koru-scanner scan --workers 2 --export /out/replaced.json

# Paths that cannot be written: under /proc, under a regular file, on a
# read-only mount, and over an existing export on file systems that fill up:
# one too small for the walk's scratch files, one where the export fills it
# up half way (its own size and half as much again: room for the roots'
# trees waiting, not for the export besides).
size=$(stat -c %s "$R/out/workers-1.json")
mkdir -p "$R/small" "$R/half"
mount -t tmpfs -o size=64k koru-small "$R/small"
mount -t tmpfs -o size=$((size * 3 / 2 & ~4095)) koru-half "$R/half"
echo old >"$R/small/kept.json"
echo old >"$R/half/kept.json"
echo plain >"$R/out/plain-file"
listing=$(ls -A "$R/out" "$R/small" "$R/half")
bad_targets=(/proc/koru-export.json /out/plain-file/x.json /usr/koru-export.json /small/kept.json
  /half/kept.json)
for index in "${!bad_targets[@]}"; do
  run_scan "bad-$index" /koru/koru-scanner scan --workers 2 --export "${bad_targets[$index]}"
done
[[ "$(ls -A "$R/out" "$R/small" "$R/half")" == "$listing" ]] ||
  fail "a failed export left files behind: $(ls -A "$R/out" "$R/small" "$R/half")"
[[ "$(cat "$R/small/kept.json" "$R/half/kept.json")" == $'old\nold' ]] ||
  fail "a failed export changed the file it was to replace"
[[ ! -e "$R/usr/koru-export.json" && ! -e "$R/proc/koru-export.json" ]] ||
  fail "a failed export left its file"
[[ $(df --output=used -k "$R/half" | tail -1) -le 4 ]] || fail "a failed export still holds space"

# What others make of the export.
HOME=$FAKE_WORK gdu -n -p --no-prefix -f "$R/out/workers-1.json" >"$FAKE_WORK/gdu-physical.txt" ||
  fail "gdu cannot read the export"
HOME=$FAKE_WORK gdu -n -p --no-prefix -a -f "$R/out/workers-1.json" >"$FAKE_WORK/gdu-apparent.txt" ||
  fail "gdu -a cannot read the export"
ncdu -0 --ignore-config -f "$R/out/workers-1.json" -o "$FAKE_WORK/ncdu.json" 2>"$FAKE_WORK/ncdu.err" ||
  fail "ncdu cannot read the export: $(cat "$FAKE_WORK/ncdu.err")"
for name in none solo; do
  ncdu -0 --ignore-config -f "$R/out/$name.json" -o /dev/null || fail "ncdu cannot read $name.json"
  HOME=$FAKE_WORK gdu -n -p -f "$R/out/$name.json" >/dev/null || fail "gdu cannot read $name.json"
done

# The browser's first screen of the export.
tmux_start "$KORU_SCANNER browse --lang en -f $R/out/workers-1.json"
tmux_wait_for "sorted by size"
tmux_screen >"$FAKE_WORK/browse-top.txt"
tmux_keys q
[[ $(tmux_status) == 0 ]] || fail "browse -f: exit status $(tmux_status), $(cat "$TMUX_WORK/stderr")"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" \
  "${bad_targets[@]}" <<'PYTHON'
import copy, json, os, re, stat, sys
from checks import check, finish

ROOT, WORK = os.fsencode(sys.argv[1]), sys.argv[2]
BAD_TARGETS = sys.argv[3:]
OUT = ROOT + b"/out"
MIB = 1048576
HARD_LINK = {"hlnkc": True, "nlink": 2}


def text(raw):
    """Bytes as the JSON reader gives them back: bytes that are not UTF-8 as
    lone surrogates."""
    return raw.decode("utf-8", "surrogateescape")


def info_of(item):
    return item[0] if isinstance(item, list) else item


def load(name):
    with open(os.path.join(WORK, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def read_export(path):
    with open(path, "rb") as f:
        raw = f.read()
    check(raw.endswith(b"]\n"), f"{path}: the export ends with ] and a line feed")
    return json.loads(raw.decode("utf-8", "surrogateescape"))


def lstat_info(name, meta, read_error=False):
    info = {"name": name, "asize": meta.st_size, "dsize": meta.st_blocks * 512,
            "dev": meta.st_dev, "ino": meta.st_ino}
    if not stat.S_ISDIR(meta.st_mode):
        if meta.st_nlink > 1:
            info.update(hlnkc=True, nlink=meta.st_nlink)
        if not stat.S_ISREG(meta.st_mode):
            info["notreg"] = True
    if read_error:
        info["read_error"] = True
    return info


def walked(path, name, meta, unreadable):
    """The tree below `path` as the walk must export it: each directory's
    entries in listing order (ls -f), each as lstat shows it."""
    if not stat.S_ISDIR(meta.st_mode):
        return lstat_info(name, meta)
    if path in unreadable:
        return [lstat_info(name, meta, read_error=True)]
    node = [lstat_info(name, meta)]
    with os.scandir(path) as listing:
        names = [entry.name for entry in listing]
    for entry in names:
        full = path + b"/" + entry
        node.append(walked(full, text(entry), os.lstat(full), unreadable))
    return node


def components(path):
    return [part for part in path.split(b"/") if part]


def expected_export(roots, unreadable=()):
    """The top "/" holding the roots by their paths, in path order; a root
    within an earlier one is left out; a root that is a link to a directory
    is followed."""
    kept = []
    for root in sorted(roots, key=components):
        if kept and components(root)[:len(components(kept[-1]))] == components(kept[-1]):
            continue
        kept.append(root)
    top = [{"name": "/"}]
    for root in kept:
        parts = components(root)
        parent = top
        for part in parts[:-1]:
            found = next((c for c in parent[1:] if isinstance(c, list) and c[0]["name"] == text(part)
                          and set(c[0]) == {"name"}), None)
            if found is None:
                found = [{"name": text(part)}]
                parent.append(found)
            parent = found
        real = ROOT + root
        meta = os.lstat(real)
        if stat.S_ISLNK(meta.st_mode) and os.path.isdir(real):
            meta = os.stat(real)
        parent.append(walked(real, text(parts[-1]), meta, {ROOT + u for u in unreadable}))
    return top


def differences(got, want, path="", out=None):
    """Up to 8 differences between two trees, by path."""
    out = [] if out is None else out
    if len(out) >= 8:
        return out
    if isinstance(got, list) != isinstance(want, list):
        out.append(f"{path!r}: {'a directory' if isinstance(got, list) else 'no directory'} in the export")
        return out
    if info_of(got) != info_of(want):
        out.append(f"{path!r}: {info_of(got)} expected {info_of(want)}")
    if isinstance(want, list):
        got_names = [info_of(c).get("name") for c in got[1:]]
        want_names = [info_of(c)["name"] for c in want[1:]]
        if got_names != want_names:
            out.append(f"{path!r}: entries {got_names[:12]} expected {want_names[:12]}")
        by_name = {info_of(c).get("name"): c for c in got[1:]}
        for child in want[1:]:
            name = info_of(child)["name"]
            if name in by_name:
                differences(by_name[name], child, f"{path}/{name}", out)
    return out


def strip_made_up(tree, roots):
    """The directories the export makes up on the way to the roots carry a
    name and no sizes; they are compared by name alone. Returns the paths of
    those that carry something else."""
    odd = []
    root_paths = {text(r) for r in roots}

    def visit(node, path):
        info = node[0]
        extra = {k: v for k, v in info.items() if k != "name"}
        if set(extra) - {"asize", "dsize", "dev", "ino"} or any(extra.values()):
            odd.append(f"{path or '/'}: {info}")
        node[0] = {"name": info["name"]}
        for child in node[1:]:
            if isinstance(child, list):
                child_path = f"{path}/{info_of(child)['name']}"
                if child_path not in root_paths:
                    visit(child, child_path)

    visit(tree, "")
    return odd


def flatten(tree):
    """path (bytes) -> the item, for every item below the top "/"."""
    found = {}

    def visit(item, path):
        found[path] = item
        if isinstance(item, list):
            for child in item[1:]:
                visit(child, path + b"/" + info_of(child)["name"].encode("utf-8", "surrogateescape"))

    for child in tree[1:]:
        visit(child, b"/" + info_of(child)["name"].encode("utf-8", "surrogateescape"))
    return found


def regular_files(item):
    """The regular files below an item, depth first in file order."""
    if not isinstance(item, list):
        if "notreg" not in item:
            yield item
        return
    for child in item[1:]:
        yield from regular_files(child)


def charged(items, seen):
    """Physical and logical bytes of the regular files below `items`, each
    (dev, ino) once: the figures the scan and the browser charge."""
    physical = logical = 0
    for item in items:
        for f in regular_files(item):
            if (f["dev"], f["ino"]) in seen:
                continue
            seen.add((f["dev"], f["ino"]))
            physical += f["dsize"]
            logical += f["asize"]
    return physical, logical


def without_volatile(doc):
    doc = json.loads(json.dumps(doc))
    doc.pop("timestamp")
    for key in ("timing", "root_elapsed_ms"):
        doc["meta"].pop(key, None)
    return doc


# The document on standard output is the one of a scan without --export.
plain = load("plain")
for name in ("workers-1", "workers-3", "from-env", "replaced"):
    check(without_volatile(load(name)) == without_volatile(plain),
          f"{name}: the document on standard output is not the one without --export")
    check(open(os.path.join(WORK, name + ".err")).read() == "", f"{name}: wrote to standard error")
immutable_doc = load("immutable")
check(immutable_doc["meta"]["scan_mode"] == "immutable", "the immutable scan")

FULL_ROOTS = [b"/sysroot/ostree/deploy/zenlar/deploy", b"/boot/immutable", b"/persistent/ostree/data",
              b"/persistent/overlay/data", b"/persistent/ostree/snapshot", b"/var/lib/quillfen", b"/home",
              b"/persistent/link-root", b"/persistent/loose.bin", b"/persistent/lost+found",
              b"/persistent/srv"]
check(plain["meta"]["scan_roots"] == [text(r) for r in FULL_ROOTS],
      f"the fixture's roots: {plain['meta']['scan_roots']}")
immutable_roots = [r.encode("utf-8", "surrogateescape") for r in immutable_doc["meta"]["scan_roots"]]
check(b"/home/u1/.quillfen" in immutable_roots and b"/home" not in immutable_roots,
      f"the immutable roots: {immutable_roots}")

# Every export: the header, then the tree the walk must give.
exports = {}
for name, roots, unreadable in (("workers-1", FULL_ROOTS, ()), ("workers-3", FULL_ROOTS, ()),
                                ("from-env", FULL_ROOTS, ()), ("replaced", FULL_ROOTS, ()),
                                ("immutable", immutable_roots, ()),
                                ("no-dac", FULL_ROOTS, (b"/persistent/srv/locked",))):
    path = OUT + b"/" + name.encode() + b".json"
    export = read_export(path)
    exports[name] = export
    check(isinstance(export, list) and len(export) == 4 and export[:2] == [1, 2],
          f"{name}: [1, 2, header, tree]")
    header = export[2]
    started, ended = (int(line) for line in open(os.path.join(WORK, name + ".when")))
    check(set(header) == {"progname", "progver", "timestamp"} and header["progname"] == "koru-scanner"
          and re.fullmatch(r"\d+\.\d+\.\d+", header["progver"]) is not None
          and started <= header["timestamp"] <= ended, f"{name}: header {header}")
    tree = copy.deepcopy(export[3])
    odd = strip_made_up(tree, roots)
    check(not odd, f"{name}: directories on the way to the roots with sizes: {odd}")
    want = expected_export(roots, unreadable)
    if name == "no-dac":
        # A directory that lists but whose entries cannot be looked at: its
        # entries are checked apart below.
        listonly_got = flatten(tree).get(b"/persistent/srv/listonly")
        listonly_want = flatten(want).get(b"/persistent/srv/listonly")
        for node in (listonly_got, listonly_want):
            if isinstance(node, list):
                del node[1:]
                node[0].pop("read_error", None)
    found = differences(tree, want)
    check(not found, f"{name}: the exported tree differs from the walk:\n  " + "\n  ".join(found))

# The same tree whatever the number of threads and however it is asked for.
for name in ("workers-3", "from-env", "replaced"):
    check(exports[name][3] == exports["workers-1"][3], f"{name}: another tree than workers-1")

# The table of awkward entries, one by one.
flat = flatten(exports["workers-1"][3])
names = b"/persistent/srv/names/"
TABLE = [
    (b"/home/u1/docs/a", "a pair linked in one directory", HARD_LINK),
    (b"/home/u1/docs/a-link", "its second name", HARD_LINK),
    (b"/home/u2/pics/p.raw", "a pair linked across directories", HARD_LINK),
    (b"/home/u1/share/p.raw", "its second name", HARD_LINK),
    (b"/home/u2/data.bin", "a pair linked across roots", HARD_LINK),
    (b"/persistent/srv/data.bin", "its second name", HARD_LINK),
    (b"/home/u2/holey.img", "a sparse file", {"asize": 64 * MIB, "dsize": 2 * MIB}),
    (b"/home/u2/sparse.img", "a sparse file with nothing allocated", {"asize": 50 * MIB, "dsize": 0}),
    (names + b"n" * 255, "a name of 255 bytes", {}),
    (names + "文".encode() * 85, "a name of 255 bytes in 85 characters", {}),
    (names + b"new\nline.txt", "a name with a line feed", {}),
    (names + b"tab\tquote\"back\\esc\x1bdel\x7f", "a name with control characters", {}),
    (names + b"caf\xe9.txt", "a name that is not UTF-8", {}),
    (b"/persistent/srv/a-symlink", "a symbolic link", {"notreg": True}),
    (b"/persistent/srv/escape", "a link out of the root", {"notreg": True}),
    (b"/persistent/srv/pipe", "a FIFO", {"notreg": True}),
    (b"/persistent/srv/null", "a device node", {"notreg": True}),
    (b"/persistent/srv/empty-file", "an empty file", {"asize": 0, "dsize": 0}),
    (b"/persistent/srv/disk/blob.bin", "a file on the second file system", {}),
    (b"/persistent/loose.bin", "a root that is a file", {"name": "loose.bin"}),
    (b"/persistent/link-root/deeper/b", "a file in a root that is a link", {}),
]
for path, what, fields in TABLE:
    item = flat.get(path)
    check(item is not None and not isinstance(item, list), f"{what}: {path} missing or a directory")
    if item is None or isinstance(item, list):
        continue
    want = lstat_info(item["name"], os.lstat(ROOT + path))
    check(item == want, f"{what}: {item} expected {want}")
    check(all(item.get(k) == v for k, v in fields.items()), f"{what}: {item} should hold {fields}")
    check(("hlnkc" in item) == (fields == HARD_LINK), f"{what}: hlnkc {item}")
disk, srv = flat.get(b"/persistent/srv/disk"), flat.get(b"/persistent/srv")
check(isinstance(disk, list) and isinstance(srv, list) and disk[0]["dev"] != srv[0]["dev"]
      and disk[0]["dev"] == os.stat(ROOT + b"/persistent/srv/disk").st_dev,
      "the second file system's mount point carries its device")
check(isinstance(disk, list) and [info_of(c)["name"] for c in disk[1:]].count("blob.bin") == 1,
      "the second file system is walked")
link_root = flat.get(b"/persistent/link-root")
check(isinstance(link_root, list) and link_root[0]["name"] == "link-root"
      and link_root[0]["ino"] == os.stat(ROOT + b"/persistent/srv/sub").st_ino,
      "a root that is a link is exported as the directory it names")
empty = flat.get(b"/persistent/srv/empty")
check(isinstance(empty, list) and len(empty) == 1, f"an empty directory: {empty}")
many = flat.get(b"/persistent/srv/many")
check(isinstance(many, list) and len(many) == 2001, "2000 files in one directory")
top_names = [info_of(c)["name"] for c in exports["workers-1"][3][1:]]
check(top_names == ["boot", "home", "persistent", "sysroot", "var"], f"the top's entries: {top_names}")
ostree = flat.get(b"/persistent/ostree")
check(isinstance(ostree, list) and [info_of(c)["name"] for c in ostree[1:]] == ["data", "snapshot"],
      "two roots below /persistent/ostree share that directory")
imm = flatten(exports["immutable"][3])
check(isinstance(imm.get(b"/home/u1/.quillfen"), list) and b"/home/u1/docs" not in imm,
      "the immutable mode exports the package directory of /home and nothing else of it")

# Without the capabilities that let root read anything.
no_dac = flatten(exports["no-dac"][3])
locked = no_dac.get(b"/persistent/srv/locked")
check(isinstance(locked, list) and len(locked) == 1 and locked[0].get("read_error") is True,
      f"a directory that cannot be opened: {locked}")
listonly = no_dac.get(b"/persistent/srv/listonly")
check(isinstance(listonly, list) and listonly[0].get("read_error") is True,
      "a directory that can be listed but whose entries cannot be looked at is marked "
      f"read_error: {listonly}")

# The export charges what the scan charges: each root's regular files, each
# (dev, ino) once, roots in walk order, give the root's figures in top_dirs.
top_dirs = {d["path"]: (d["physical_bytes"], d["logical_bytes"]) for d in plain["top_dirs"]}
seen = set()
for root in FULL_ROOTS:
    got = charged([flat[root]], seen)
    # An empty root is not listed.
    check(top_dirs.get(text(root), (0, 0)) == got, f"{text(root)}: the export charges {got}, "
          f"the scan {top_dirs.get(text(root))}")

# gdu's listing of the top: gdu takes 4096 bytes for a directory whatever
# it holds, counts links and devices with their sizes, and counts an inode
# number once whatever its device, in file order.
def gdu_sizes(tree, key):
    seen = set()

    def size(item):
        if isinstance(item, list):
            return 4096 + sum(size(child) for child in item[1:])
        if item["ino"] in seen:
            return 0
        seen.add(item["ino"])
        return item[key]

    return {info_of(child)["name"]: size(child) for child in tree[1:]}


def gdu_listing(name):
    listed = {}
    for line in open(os.path.join(WORK, name), encoding="utf-8"):
        match = re.fullmatch(r"\s*(\d+) /?(.*)\n", line)
        check(match is not None, f"{name}: line {line!r}")
        if match:
            listed[match.group(2)] = int(match.group(1))
    return listed


tree = exports["workers-1"][3]
for listing, key in (("gdu-physical.txt", "dsize"), ("gdu-apparent.txt", "asize")):
    want = gdu_sizes(tree, key)
    check(gdu_listing(listing) == want, f"{listing}: {gdu_listing(listing)} expected {want}")
# ncdu reads it and writes the same tree back: every field it knows.
def normalized(item, dev):
    info = dict(info_of(item))
    dev = info.get("dev", dev)
    info["dev"] = dev
    info.setdefault("asize", 0)
    info.setdefault("dsize", 0)
    if "hlnkc" not in info:
        info.pop("ino", None)
    if not isinstance(item, list):
        return info
    children = sorted((normalized(child, dev) for child in item[1:]), key=lambda c: json.dumps(c))
    return [info] + children


with open(os.path.join(WORK, "ncdu.json"), "rb") as f:
    ncdu = json.loads(f.read().decode("utf-8", "surrogateescape"))
check(open(os.path.join(WORK, "ncdu.err")).read() == "", "ncdu wrote to standard error")
read_back = read_export(OUT + b"/workers-1.json")[3]
check(normalized(ncdu[3], 0) == normalized(read_back, 0),
      "ncdu writes back another tree: " + "; ".join(differences(ncdu[3], read_back)[:3]))

# browse -f shows, for each entry of the top, what the scan charges: the
# regular files below it, each (dev, ino) once, in file order; sizes as the
# browser formats them. The root /persistent/link-root names a directory of
# the root /persistent/srv: its files are in the export twice, with one link
# each; the scan and the browser charge them once, at the first name.
def format_bytes(count):
    if count < 1024:
        return f"{count} B"
    value, unit = count / 1024, 0
    units = ["KiB", "MiB", "GiB", "TiB", "PiB"]
    while value >= 1024 and unit + 1 < len(units):
        value /= 1024
        unit += 1
    return f"{value:.2f} {units[unit]}"


def charged_links_only(items, seen):
    """As charged(), but only files with several links are counted once."""
    physical = 0
    for item in items:
        for f in regular_files(item):
            if f.get("hlnkc") and (f["dev"], f["ino"]) in seen:
                continue
            seen.add((f["dev"], f["ino"]))
            physical += f["dsize"]
    return physical


screen = open(os.path.join(WORK, "browse-top.txt"), encoding="utf-8").read().splitlines()
seen, seen_links = set(), set()
top_bytes, links_only = {}, {}
for child in tree[1:]:
    name = info_of(child)["name"] + "/"
    top_bytes[name] = charged([child], seen)[0]
    links_only[name] = charged_links_only([child], seen_links)
entries = [(line[58:].rstrip(), line[2:13].strip()) for line in screen[2:-1] if line.strip()]
check(sorted(name for name, _ in entries) == sorted(top_bytes), f"browse -f: entries {entries}")
aliased = sorted(name for name in top_bytes if top_bytes[name] != links_only[name])
check(aliased == ["persistent/"], f"the fixture has a file twice under /persistent only: {aliased}")
for name, shown in entries:
    check(shown == format_bytes(top_bytes.get(name, -1)),
          f"browse -f shows {name} {shown}, the scan charges {top_bytes.get(name)}")
check([name for name, _ in entries] == sorted(top_bytes, key=lambda name: -top_bytes[name]),
      f"browse -f: not the largest first: {entries}")
check(f"Total {format_bytes(sum(top_bytes.values()))} physical" in screen[-1],
      f"browse -f: the total '{screen[-1].strip()[:30]}', the scan "
      f"{format_bytes(sum(top_bytes.values()))}")

# No root: the top "/" holds nothing. One root: the top is that root, named
# by its path; a root that is a file cannot be the top.
none = read_export(OUT + b"/none.json")
check(strip_made_up(none[3], []) == [] and none[3] == [{"name": "/"}], f"no root: {none}")
solo = read_export(OUT + b"/solo.json")[3]
found = differences(solo, walked(ROOT + b"/solo", "/persistent/solo", os.lstat(ROOT + b"/solo"), set()))
check(not found, "one root: the exported tree differs from the walk:\n  " + "\n  ".join(found))
solo_top = {d["path"]: d["physical_bytes"] for d in load("solo")["top_dirs"]}
check(solo_top == {"/persistent/solo": charged([solo], set())[0]}, f"one root: top_dirs {solo_top}")
solo_file = open(os.path.join(WORK, "solo-file.err"), encoding="utf-8").read()
check(open(os.path.join(WORK, "solo-file.status")).read().strip() == "0" and
      os.path.exists(OUT + b"/solo-file.json"),
      f"scan --export when its only root is a file: {solo_file!r}")
if os.path.exists(OUT + b"/solo-file.json"):
    # The top must be a directory: a root that is a file hangs below "/".
    lone = read_export(OUT + b"/solo-file.json")[3]
    check(isinstance(lone, list) and lone[0]["name"] == "/" and len(lone) == 2
          and isinstance(lone[1], list) and lone[1][0]["name"] == "persistent"
          and lone[1][1:] == [dict(lone[1][1], name="solo", asize=5000)],
          f"a root that is a file, alone: {lone}")

# The paths it could not write.
for index, target in enumerate(BAD_TARGETS):
    name = f"bad-{index}"
    status = open(os.path.join(WORK, name + ".status")).read().strip()
    err = open(os.path.join(WORK, name + ".err"), encoding="utf-8").read()
    check(status == "1", f"export to {target}: exit status {status}")
    check(err.startswith("Error: ") and err.count("\n") == 1, f"export to {target}: standard error {err!r}")
    # Refused at once or while writing the export, the error names the
    # file; while writing the walk's scratch files, those.
    if target.startswith("/small/"):
        check(err == "Error: cannot write the walk's scratch file: No space left on device (os error 28)\n",
              f"export to {target}: {err!r}")
    elif target.startswith("/half/"):
        check(err == f"Error: cannot write {target}: No space left on device (os error 28)\n",
              f"export to {target}: {err!r}")
    else:
        check(err.startswith(f"Error: cannot write {target}: "), f"export to {target}: {err!r}")
    check(os.path.getsize(os.path.join(WORK, name + ".json")) == 0,
          f"export to {target}: a document on standard output")

# Nothing else is left in the directory of the exports.
left = sorted(os.listdir(OUT))
check(left == sorted([b"solo-file.json", b"from-env.json", b"immutable.json", b"no-dac.json", b"none.json", b"plain-file",
                      b"replaced-old.json", b"replaced.json", b"solo.json", b"workers-1.json",
                      b"workers-3.json"]), f"the directory of the exports holds {left}")

# Replaced whole: the old bytes stay with the other name only.
check(os.path.getsize(OUT + b"/replaced-old.json") == MIB, "the old file was rewritten in place")
check(os.stat(OUT + b"/replaced.json").st_nlink == 1, "the new export is a new file")

finish()
PYTHON
