#!/usr/bin/env bash
# `scan --tree` against an independent sum. A fake system on ext4 holds hard
# links inside a directory, across directories and across roots, sparse
# files, a chain deeper than a document can nest, a second file system with a
# bind mount of it that is a root of its own, a name that is not UTF-8, and
# directories just below and exactly at the cut. Every node of the document's
# tree must equal what this script computes from lstat under the first-met
# rule: roots in walk order; within a root depth first, each directory's
# entries in the order getdents lists them (ls -f), descending into a
# subdirectory where its entry stands; a file with several names charged at
# the first name met. The same tree for --workers 1, 2, 3 and 8 in both modes;
# the rest of the document as without --tree; and after a file lands deep
# under /home, diff names its directory and the report shows it.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
P=$R/persistent
MiB=1048576
quiet_mkfs=(-b 4096 -E lazy_itable_init=0,lazy_journal_init=0)

put() { # path bytes
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

mount_ext4_image "$P" 160 "${quiet_mkfs[@]}"
mkdir -p "$P/home" "$R/home" "$P/srv/disk" "$P/zmirror"
mount_ext4_image "$P/srv/disk" 16 "${quiet_mkfs[@]}"
mount --bind "$P/srv/disk" "$P/zmirror"

put "$R/var/lib/quillfen/layers/app/files/data.bin" $((2 * MiB))
put "$P/ostree/data/deploy.0/checkout/usr/lib/libbig.so" $((3 * MiB))
put "$P/ostree/data/deploy.0/checkout/usr/lib/small.so" 40000

# /home: the user's files, a package directory for the immutable mode.
put "$P/home/u1/Downloads/big.iso" $((3 * MiB))
put "$P/home/u1/Downloads/notes.txt" 100000
put "$P/home/u1/.quillfen/app/lib.so" $((2 * MiB))
put "$P/home/u1/.cache/quillfen/blob" $((1 * MiB + 4096))
# Just at the cut: one file of exactly 1 MiB, and two halves. Just below: a
# block short, in one file and in two.
put "$P/home/u1/at-cut/f" "$MiB"
put "$P/home/u1/at-cut-sum/a" $((MiB / 2))
put "$P/home/u1/at-cut-sum/b" $((MiB / 2))
put "$P/home/u1/below-cut/f" $((MiB - 4096))
put "$P/home/u1/below-cut-sum/a" 512000
put "$P/home/u1/below-cut-sum/b" 532480
# Equal sizes: the names decide the order.
put "$P/home/u1/tie-b/f" $((2 * MiB))
put "$P/home/u1/tie-a/f" $((2 * MiB))
# Hard links inside one directory and across directories of one root.
put "$P/home/u1/docs/a" $((2 * MiB))
ln "$P/home/u1/docs/a" "$P/home/u1/docs/a-link"
(cd "$P/home/u1/docs" && touch small{01..30})
put "$P/home/u2/pics/p.raw" $((2 * MiB))
mkdir -p "$P/home/u1/share"
ln "$P/home/u2/pics/p.raw" "$P/home/u1/share/p.raw"
# Across roots: /home is walked before /persistent/srv.
put "$P/srv/data.bin" $((2 * MiB))
ln "$P/srv/data.bin" "$P/home/u2/data.bin"
# Sparse: nothing allocated, and 2 MiB of data 40 MiB into 64 MiB.
truncate -s $((50 * MiB)) "$P/home/u2/sparse.img"
dd if=/dev/zero of="$P/home/u2/holey.img" bs="$MiB" count=2 seek=40 conv=notrunc status=none
truncate -s $((64 * MiB)) "$P/home/u2/holey.img"
# A name that is not UTF-8, and a sibling that reads the same once made
# UTF-8: the document holds them as one entry.
put "$P/home/u2/caf"$'\xe9'"/menu" $((3 * MiB / 2))
put "$P/home/u2/caf"$'\xe8'"/menu" $((3 * MiB / 2))
# Small files where a directory deep down will grow later.
put "$P/home/u1/projects/a/b/c/readme" 10000
# A chain deeper than a document can nest, large at the bottom.
chain=$P/srv/chain
for level in $(seq 1 80); do
  chain=$chain/l$level
done
put "$chain/bottom.bin" $((2 * MiB))
# The second file system, reached inside /persistent/srv and again through its
# bind mount, a root of its own.
put "$P/srv/disk/blob.bin" $((3 * MiB))
put "$P/srv/disk/sub/x" 300000
mount --bind "$P/home" "$R/home"
sync

scan() { # name args...
  local name=$1
  shift
  in_fake_root /usr/bin/env PROGRESS=false "$@" >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
    fail "scan $name failed: $(cat "$FAKE_WORK/$name.err")"
}

names=()
for mode in full immutable; do
  for workers in 1 2 3 8; do
    scan "tree-$mode-$workers" /koru/koru-scanner scan --tree --tree-min-mib 1 --top 100 \
      --mode "$mode" --workers "$workers"
    names+=("tree-$mode-$workers")
  done
done
scan plain /koru/koru-scanner scan --top 100 --workers 1
scan from-env KORU_TREE=true KORU_TREE_MIN_MIB=1 /koru/koru-scanner scan --top 100 --workers 1
scan default-cut /koru/koru-scanner scan --tree --workers 2

# The checks of the scans come before the file below is added; a failure
# there still lets the comparison run, and fails the test at the end.
status=0
PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" "${names[@]}" <<'PYTHON' || status=1
import json, os, stat, subprocess, sys
from checks import check, finish

fake_root, work, names = os.fsencode(sys.argv[1]), sys.argv[2], sys.argv[3:]
MIB = 1048576
DEPTH_LIMIT = 61  # levels below a root that a document can hold


def load(name):
    with open(os.path.join(work, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def display(raw):
    return raw.decode("utf-8", "replace")


def first_met_tree(roots, cut):
    """The tree the scan must keep, from lstat alone, under the first-met rule."""
    seen = set()

    def walk(path, name):
        node = {"name": name, "physical": 0, "logical": 0, "files": 0, "newest": None, "dirs": [],
                "charged": []}
        # The whole directory is listed first, in getdents order, as ls -f shows it.
        with os.scandir(path) as listing:
            entries = [entry.name for entry in listing]
        for entry in entries:
            full = path + b"/" + entry
            try:
                meta = os.lstat(full)
            except FileNotFoundError:
                continue
            if stat.S_ISDIR(meta.st_mode):
                child = walk(full, entry)
                node["dirs"].append(child)
                for key in ("physical", "logical", "files"):
                    node[key] += child[key]
                node["newest"] = newer(node["newest"], child["newest"])
            elif stat.S_ISREG(meta.st_mode):
                identity = (meta.st_dev, meta.st_ino)
                if identity in seen:
                    continue
                seen.add(identity)
                physical, logical = meta.st_blocks * 512, meta.st_size
                node["physical"] += physical
                node["logical"] += logical
                node["files"] += 1
                mtime = int(meta.st_mtime_ns // 1_000_000_000)
                node["newest"] = newer(node["newest"], mtime)
                node["charged"].append((entry, physical, logical, mtime))
        return node

    def newer(a, b):
        return b if a is None else a if b is None else max(a, b)

    def kept(node, depth, label):
        out = {"physical_bytes": node["physical"], "logical_bytes": node["logical"],
               "files": node["files"], "dirs": [], "large_files": []}
        # The newest modification of the files charged below, present with files.
        if node["newest"] is not None:
            out["newest_mtime"] = node["newest"]
        out["path" if depth == 0 else "name"] = label
        if depth < DEPTH_LIMIT:
            out["dirs"] = [kept(child, depth + 1, display(child["name"]))
                           for child in node["dirs"] if child["physical"] >= cut]
        out["large_files"] = [{"name": display(name), "physical_bytes": physical,
                               "logical_bytes": logical, "newest_mtime": mtime}
                              for name, physical, logical, mtime in node["charged"]
                              if physical >= cut]
        out["dirs"] = merged(out["dirs"])
        out["large_files"] = merged(out["large_files"])
        return out

    def merged(entries):
        """Entries whose names read the same are one, their figures added."""
        by_name = {}
        for entry in entries:
            held = by_name.setdefault(entry["name"], dict(entry, physical_bytes=0, logical_bytes=0,
                                                            **({"files": 0, "dirs": [], "large_files": []}
                                                               if "files" in entry else {})))
            for key in ("physical_bytes", "logical_bytes", "files"):
                if key in entry:
                    held[key] += entry[key]
            if "newest_mtime" in entry:
                held["newest_mtime"] = max(held.get("newest_mtime", entry["newest_mtime"]),
                                           entry["newest_mtime"])
            if "dirs" in entry:
                held["dirs"] += entry["dirs"]
                held["large_files"] += entry["large_files"]
        out = list(by_name.values())
        for entry in out:
            if "dirs" in entry and len(entries) != len(out):
                entry["dirs"] = merged(entry["dirs"])
                entry["large_files"] = merged(entry["large_files"])
        order = lambda item: (-item["physical_bytes"], item["name"].encode("utf-8"))
        out.sort(key=order)
        return out

    return [kept(walk(fake_root + os.fsencode(root), None), 0, root) for root in roots]


def find(tree, path):
    """The node at `path` (display text) in a document's tree, or None."""
    for root in tree:
        if path == root["path"]:
            return root
        if path.startswith(root["path"] + "/"):
            node = root
            for part in path[len(root["path"]) + 1:].split("/"):
                node = next((d for d in node["dirs"] if d["name"] == part), None)
                if node is None:
                    return None
            return node
    return None


def depth_of(node):
    depth = 0
    while node["dirs"]:
        node = node["dirs"][0]
        depth += 1
    return depth


expected = {}
for name in names:
    doc = load(name)
    mode = doc["meta"]["scan_mode"]
    check(doc["meta"].get("tree_min_mib") == 1, f"{name}: meta.tree_min_mib is 1")
    roots = doc["meta"]["scan_roots"]
    if mode not in expected:
        expected[mode] = first_met_tree(roots, MIB)
    tree = doc.get("tree")
    check(tree is not None, f"{name}: no tree")
    if tree is None:
        continue
    check([root["path"] for root in tree] == roots, f"{name}: tree roots {[r['path'] for r in tree]}")
    check(tree == expected[mode], f"{name}: the tree differs from the first-met sum")
    if tree != expected[mode]:
        for got, want in zip(tree, expected[mode]):
            if got != want:
                print(f"{name}: root {want['path']}\n got  {json.dumps(got)[:1500]}\n want {json.dumps(want)[:1500]}")
    # Each root's figures in the tree are its figures in top_dirs.
    top = {d["path"]: d for d in doc["top_dirs"]}
    for root in tree:
        listed = top.get(root["path"])
        check(listed is not None and (listed["physical_bytes"], listed["logical_bytes"]) ==
              (root["physical_bytes"], root["logical_bytes"]), f"{name}: {root['path']} vs top_dirs")

# The sum itself agrees with the scan where the scan already sums: each root.
for mode, name in (("full", "tree-full-1"), ("immutable", "tree-immutable-1")):
    top = {d["path"]: (d["physical_bytes"], d["logical_bytes"]) for d in load(name)["top_dirs"]}
    for root in expected[mode]:
        check(top.get(root["path"]) == (root["physical_bytes"], root["logical_bytes"]),
              f"{mode}: the first-met sum of {root['path']} is not the scan's: {top.get(root['path'])} vs {(root['physical_bytes'], root['logical_bytes'])}")

# And what it expects is a tree the document reader accepts.
for mode, name in (("full", "tree-full-1"), ("immutable", "tree-immutable-1")):
    doc = load(name)
    doc["tree"] = expected[mode]
    path = os.path.join(work, f"expected-{mode}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)
    read = subprocess.run([os.environ["KORU_SCANNER"], "report", "--lang", "en", "-i", path],
                          capture_output=True, text=True)
    check(read.returncode == 0, f"{mode}: the expected tree is refused: {read.stderr}")

full = expected["full"]
# The fixture is what it means to be.
check(find(full, "/home/u1/at-cut")["physical_bytes"] == MIB, "at-cut holds exactly the cut")
check(find(full, "/home/u1/at-cut-sum") is not None, "a directory at the cut by its sum is kept")
check(find(full, "/home/u1/at-cut-sum")["large_files"] == [], "its halves are not large files")
check(find(full, "/home/u1/at-cut")["large_files"][0]["name"] == "f", "a file at the cut is kept")
check(find(full, "/home/u1/below-cut") is None, "below-cut is folded")
check(find(full, "/home/u1/below-cut-sum") is None, "below-cut-sum is folded")
tie = [d["name"] for d in find(full, "/home/u1")["dirs"] if d["name"].startswith("tie-")]
check(tie == ["tie-a", "tie-b"], f"equal sizes in name order: {tie}")
docs = find(full, "/home/u1/docs")
check(len(docs["large_files"]) == 1 and docs["files"] == 31, f"one name of a linked pair: {docs}")
u2 = find(full, "/home/u2")
places = [path for path in ("/home/u2/pics", "/home/u1/share")
          if find(full, path) is not None and
          [f["name"] for f in find(full, path)["large_files"]] == ["p.raw"]]
check(len(places) == 1, f"a pair linked across directories is charged in one place: {places}")
cafe = find(full, "/home/u2/caf\ufffd")
check(cafe is not None, "a name that is not UTF-8 is shown replaced")
check(cafe is not None and cafe["files"] == 2 and cafe["physical_bytes"] >= 3 * MIB,
      f"two names that read the same are one entry: {cafe}")
sparse = [f for f in u2["large_files"] if f["name"] == "holey.img"]
check(len(sparse) == 1 and sparse[0]["logical_bytes"] == 64 * MIB and
      sparse[0]["physical_bytes"] < 3 * MIB, f"a holey file keeps both sizes: {sparse}")
check(all(f["name"] != "sparse.img" for f in u2["large_files"]), "an empty sparse file is small")
check(u2["logical_bytes"] - u2["physical_bytes"] > 100 * MIB, "sparse logical bytes count")
srv = find(full, "/persistent/srv")
check(srv is not None and all(f["name"] != "data.bin" for f in srv["large_files"]),
      "a file linked from /home is charged there, not under /persistent/srv")
check(find(full, "/persistent/srv/disk") is not None, "the second file system is walked")
mirror = find(full, "/persistent/zmirror")
check(mirror is not None and mirror["physical_bytes"] == 0 and mirror["dirs"] == [],
      "its bind mount, walked later, adds nothing")
chain = find(full, "/persistent/srv/chain")
check(chain is not None and depth_of(chain) == DEPTH_LIMIT - 1,
      "the chain is kept down to the depth limit and folded below it")

# --tree changes nothing else; the variable stands in for the option.
def without_tree(doc):
    doc = dict(doc)
    doc.pop("tree", None)
    doc.pop("timestamp")
    meta = dict(doc["meta"])
    for key in ("tree_min_mib", "timing", "root_elapsed_ms"):
        meta.pop(key, None)
    doc["meta"] = meta
    return doc


plain = load("plain")
check("tree" not in plain and "tree_min_mib" not in plain["meta"], "no tree without --tree")
check(without_tree(load("tree-full-1")) == without_tree(plain), "--tree changes the rest")
check(load("from-env").get("tree") == load("tree-full-1")["tree"], "KORU_TREE and KORU_TREE_MIN_MIB")
default = load("default-cut")
check(default["meta"].get("tree_min_mib") == 64, "the default cut is 64 MiB")
check(default.get("tree") == first_met_tree(default["meta"]["scan_roots"], 64 * MIB),
      "the tree at the default cut")

finish()
PYTHON

# A file lands deep under /home; diff and the reports must name its place.
sleep 1
put "$P/home/u1/projects/a/b/c/new.bin" $((4 * MiB))
sync
scan after /koru/koru-scanner scan --tree --tree-min-mib 1 --top 100 --workers 2
"$KORU_SCANNER" diff --json "$FAKE_WORK/tree-full-2.json" "$FAKE_WORK/after.json" \
  >"$FAKE_WORK/diff.json" || fail "diff --json failed"
"$KORU_SCANNER" diff --lang en "$FAKE_WORK/tree-full-2.json" "$FAKE_WORK/after.json" \
  >"$FAKE_WORK/diff.txt" || fail "diff failed"
"$KORU_SCANNER" report --lang en --depth 8 -i "$FAKE_WORK/after.json" >"$FAKE_WORK/after.txt" ||
  fail "report failed"
"$KORU_SCANNER" report --lang en --depth 8 --format html -i "$FAKE_WORK/after.json" \
  >"$FAKE_WORK/after.html" || fail "report --format html failed"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" <<'PYTHON' || status=1
import json, os, sys
from checks import check, finish

fake_root, work = os.fsencode(sys.argv[1]), sys.argv[2]

# A file deep under /home: diff names its directory, not the ones above it
# that it explains. The directory was below the cut of 1 MiB before, so its
# growth is known only beyond the cut; /home/u1, kept by both scans, is known
# to have grown by more, and the summary names it.
MIB = 1 << 20
with open(os.path.join(work, "diff.json"), encoding="utf-8") as f:
    changes = json.load(f).get("tree_changes", [])
paths = {(c["path"], c["kind"]) for c in changes}
c_dir = fake_root + b"/persistent/home/u1/projects/a/b/c"
c_bytes = sum(os.lstat(c_dir + b"/" + name).st_blocks * 512 for name in os.listdir(c_dir))
new_bytes = os.lstat(c_dir + b"/new.bin").st_blocks * 512
deepest = next((c for c in changes if c["path"] == "/home/u1/projects/a/b/c"), None)
check(deepest == {"path": "/home/u1/projects/a/b/c", "kind": "dir", "old_physical": None,
                  "new_physical": c_bytes, "physical_delta": c_bytes - MIB, "lower_bound": True},
      f"the deepest directory is named, below the cut before: {changes}")
check(("/home/u1/projects/a/b/c/new.bin", "file") in paths, "the new file is named")
for above in ("/home/u1/projects/a/b", "/home/u1/projects/a", "/home/u1/projects", "/home"):
    check((above, "dir") not in paths, f"{above} is not named as well")
home = next((c for c in changes if c["path"] == "/home/u1"), None)
check(home is not None and home["physical_delta"] == new_bytes and not home["lower_bound"],
      f"/home/u1 is known on both sides: {home}")
text = open(os.path.join(work, "diff.txt"), encoding="utf-8").read()
c_line = next((line for line in text.splitlines()
               if line.startswith("- /home/u1/projects/a/b/c (directory): below the cut → ")), "")
check(" (at least +3." in c_line and c_line.endswith(" MiB over the cut)"),
      f"the bound is shown as one: {c_line}")
check("biggest growth: directory /home/u1 (+4.00 MiB)" in text,
      "the closing line names the growth it knows")
report = open(os.path.join(work, "after.txt"), encoding="utf-8").read()
html = open(os.path.join(work, "after.html"), encoding="utf-8").read()
for page, content in (("text", report), ("html", html)):
    check("/home/u1/projects/a/b/c/new.bin" in content, f"the {page} report names the file")


def tree_path(lines, index):
    """The path of the tree line at `index`: its name under the lines it is indented under."""
    names = []
    depth = None
    for line in reversed(lines[:index + 1]):
        indent = len(line) - len(line.lstrip(" "))
        if not line.lstrip(" ").startswith("- ") or (depth is not None and indent >= depth):
            continue
        names.append(line.lstrip(" ")[2:].split(": ", 1)[0])
        depth = indent
        if indent == 0:
            break
    root, below = names[-1], list(reversed(names[:-1]))
    return "/".join([root.rstrip("/")] + below)


# The tree section names the file by its name, indented under its parents,
# and the page keeps its full path on hover.
tree = report.split("\n[largest at any depth]\n", 1)[1].split("\n[", 1)[0].split("\n")
at = next((i for i, line in enumerate(tree) if line.lstrip(" ").startswith("- new.bin: ")), None)
check(at is not None and tree_path(tree, at) == "/home/u1/projects/a/b/c/new.bin",
      f"the tree section places the file: {tree_path(tree, at) if at is not None else tree}")
check('title="/home/u1/projects/a/b/c/new.bin">new.bin</span>' in html,
      "the page's tree names the file with its full path on hover")
finish()
PYTHON
exit $status
