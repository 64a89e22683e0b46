#!/usr/bin/env bash
# The scan over a tree that fights back: directories that cannot be listed or
# searched (the scan runs as an unprivileged user for this), a chain of
# directories far deeper than PATH_MAX, a FIFO and a device node that would
# hang or misbehave if opened, and a directory link pointing outside. The scan
# must finish, count exactly the files it can reach, and never leave the tree.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
P=$R/persistent
mount_ext4_image "$P" 32 -E lazy_itable_init=0,lazy_journal_init=0

mkdir -p "$P/srv/open" "$P/srv/locked" "$P/srv/listonly" "$P/srv/searchonly" "$R/outside"
head -c 1000 /dev/zero >"$P/srv/open/f1"
head -c 2000 /dev/zero >"$P/srv/locked/hidden"
head -c 3000 /dev/zero >"$P/srv/listonly/hidden"
head -c 4000 /dev/zero >"$P/srv/searchonly/hidden"
head -c 5000 /dev/zero >"$P/secret-file"
head -c 6000 /dev/zero >"$R/outside/never"
chmod 000 "$P/srv/locked" "$P/secret-file"
chmod 644 "$P/srv/listonly"
chmod 311 "$P/srv/searchonly"
mkfifo "$P/srv/open/pipe"
mknod "$P/srv/open/tty" c 5 0
ln -s /outside "$P/srv/open/escape"

# 3000 nested directories: about 6000 bytes of path, beyond PATH_MAX.
PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$P/deep" <<'PYTHON'
import os, sys
os.mkdir(sys.argv[1])
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for _ in range(3000):
    os.mkdir("d", dir_fd=fd)
    next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = next_fd
bottom = os.open("bottom", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
os.write(bottom, b"x" * 7000)
os.close(bottom)
os.close(fd)
PYTHON
sync

scan_as() {
  local name=$1
  shift
  timeout 100 chroot "$FAKE_ROOT" "$@" /usr/bin/env PROGRESS=false /koru/koru-scanner scan \
    >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
    fail "$name scan failed: $(cat "$FAKE_WORK/$name.err")"
}
scan_as root
scan_as nobody /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" <<'PYTHON'
import json, os, sys
work = sys.argv[1]
from checks import check, finish



def load(name):
    with open(os.path.join(work, name + ".json")) as document:
        return json.load(document)


# Sizes of what each scan can reach: root bypasses permissions, nobody does not.
expected = {
    "root": [1000, 2000, 3000, 4000, 5000, 7000],
    "nobody": [1000, 5000, 7000],
}
for name, sizes in expected.items():
    doc = load(name)
    other = doc["categories"][-1]
    check(doc["meta"]["scanned_files"] == len(sizes), f"{name}: scanned_files {doc['meta']['scanned_files']}")
    check(other["logical_bytes"] == sum(sizes), f"{name}: other logical {other['logical_bytes']}")
    check(doc["meta"]["scan_roots"] == ["/persistent/deep", "/persistent/lost+found",
                                        "/persistent/secret-file", "/persistent/srv"],
          f"{name}: scan_roots {doc['meta']['scan_roots']}")
    deep = [d for d in doc["top_dirs"] if d["path"] == "/persistent/deep"]
    check(deep and deep[0]["logical_bytes"] == 7000, f"{name}: the file below the deep chain is counted")
    check(all(d["logical_bytes"] != 6000 for d in doc.get("other_top_dirs", [])), f"{name}: never left the tree")
    check(open(os.path.join(work, name + ".err")).read() == "", f"{name}: nothing on standard error")
    check("skipped_too_deep" not in doc["meta"], f"{name}: nothing left out for its depth")

finish()
PYTHON

# Documents that attack `report`: nesting a million levels deep, at the top
# and inside `meta`, is refused at the reader's depth limit, never by a crash.
PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" <<'PYTHON'
import sys
work = sys.argv[1]
million = 10**6
with open(f"{work}/nested-top.json", "w") as out:
    out.write("[" * million + "]" * million)
with open(f"{work}/nested-meta.json", "w") as out:
    out.write('{"timestamp":"x","partitions":[],"categories":[],"meta":{"a":' + "[{\"b\":" * million)
PYTHON
for name in nested-top nested-meta; do
  status=0
  "$KORU_SCANNER" report --lang en -i "$FAKE_WORK/$name.json" >/dev/null 2>"$FAKE_WORK/$name.err" || status=$?
  [[ $status -eq 1 ]] || fail "$name: exit status $status"
  grep -q '^Error: recursion limit exceeded at line 1 column [0-9]*$' "$FAKE_WORK/$name.err" ||
    fail "$name: $(head -c 300 "$FAKE_WORK/$name.err")"
done

# A bind mount inside a root shows its directories a second time, by design:
# they are walked again there (scanned_files counts the file twice), though
# the file is charged once. A rename that brings a directory back is another
# matter: the mount tells the two apart.
mkdir -p "$P/srv/open/bound/b" "$P/srv/open/view"
head -c 100 /dev/zero >"$P/srv/open/bound/b/f"
mount --bind "$P/srv/open/bound" "$P/srv/open/view"
for workers in 1 4; do
  chroot "$FAKE_ROOT" /usr/bin/env PROGRESS=false /koru/koru-scanner scan --workers "$workers" \
    >"$FAKE_WORK/bind.json" 2>"$FAKE_WORK/bind.err" || fail "bind scan: $(cat "$FAKE_WORK/bind.err")"
  python3 - "$FAKE_WORK/bind.json" "$workers" <<'PYTHON' || fail "a bind mount inside a root"
import json, sys
doc = json.load(open(sys.argv[1]))
files, logical = doc["meta"]["scanned_files"], doc["categories"][-1]["logical_bytes"]
if files != 8 or logical != 22100:
    sys.exit(f"--workers {sys.argv[2]}: {files} files met, {logical} bytes")
PYTHON
done
umount "$P/srv/open/view"
rm -rf "$P/srv/open/bound" "$P/srv/open/view"

# The big cases cost about a minute and a gigabyte of tmpfs dentries, and
# memory means little under the sanitizers: the Release suite runs them (or
# KORU_HOSTILE_BIG=1).
if [[ "${KORU_BUILD_TYPE:-}" != "Release" && "${KORU_HOSTILE_BIG:-}" != "1" ]]; then
  echo "PASS (big trees and documents run in the Release suite)"
  exit 0
fi

# A fresh tmpfs holds a directory of 1,000,000 entries (hard links to one
# file, so the listing is huge but the inodes are few), 10,000 files with
# names of 255 bytes under a chain of 255-byte directory names, and a chain
# 100,000 directories deep with a file at the bottom.
umount "$P"
mount -t tmpfs -o size=256m,nr_inodes=0 koru-hostile "$P"
PYTHONDONTWRITEBYTECODE=1 python3 - "$P" <<'PYTHON'
import os, sys
base = sys.argv[1]
os.mkdir(f"{base}/wide")
with open(f"{base}/wide/seed", "wb") as out:
    out.write(b"w")
wide = os.open(f"{base}/wide", os.O_RDONLY | os.O_DIRECTORY)
for i in range(999_999):
    os.link("seed", f"e{i}", src_dir_fd=wide, dst_dir_fd=wide)
os.close(wide)
long_dir = f"{base}/long"
for level in range(8):
    long_dir += "/" + chr(ord("a") + level) * 255
os.makedirs(long_dir)
fd = os.open(long_dir, os.O_RDONLY | os.O_DIRECTORY)
for i in range(10_000):
    name = f"{i:05d}".ljust(255, "n")
    os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
os.close(fd)
os.mkdir(f"{base}/chain")
fd = os.open(f"{base}/chain", os.O_RDONLY | os.O_DIRECTORY)
for _ in range(100_000):
    os.mkdir("d", dir_fd=fd)
    next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = next_fd
bottom = os.open("bottom", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
os.write(bottom, b"x" * 7000)
os.close(bottom)
os.close(fd)
PYTHON

# Peak resident memory, in KiB, of the command that follows.
peak_rss() {
  local name=$1
  shift
  local status=0
  /usr/bin/time -f %M -o "$FAKE_WORK/$name.rss" "$@" >"$FAKE_WORK/$name.out" 2>"$FAKE_WORK/$name.err" ||
    status=$?
  echo "$status"
}
status=$(peak_rss big chroot "$FAKE_ROOT" /usr/bin/env PROGRESS=false /koru/koru-scanner scan)
[[ $status -eq 0 ]] || fail "big scan exited $status: $(head -c 500 "$FAKE_WORK/big.err")"

# Trees shaped to defeat a walk that reopens directories by path or compares
# positions by walking to the root, or that lets a directory with
# subdirectories waiting lose its handle: every shape must scan in time
# linear in its entries. Each is timed against a flat tree of about as many
# entries (300,000) in the same run, on a tmpfs of its own, at every worker
# count; nothing more than 4096 levels below the root is entered, so the
# deepest trees stop there with a warning. The bound is loose: a directory
# costs more than a file, and a step that grows with the depth costs minutes
# at these depths.
shape_tree() {
  local shape=$1 depth=$2
  umount "$P"
  mount -t tmpfs -o size=1g,nr_inodes=0 koru-shape "$P"
  python3 "$(dirname "$0")/lib/hostile_shapes.py" "$P/tree" "$shape" "$depth" 20261231 \
    >"$FAKE_WORK/shape.counts"
}
: >"$FAKE_WORK/shapes.txt"
SHAPES=${KORU_HOSTILE_SHAPES:-"flat:7500 leaf-first:100000 dir-first:100000 file-first:100000
  leaf-last:4000 comb:4000 comb-last:4000 spine:4000 spine-leaf-first:4000 mixed:4000"}
for entry in $SHAPES; do
  shape=${entry%%:*} depth=${entry##*:}
  shape_tree "$shape" "$depth"
  read -r _ _ expected_files <"$FAKE_WORK/shape.counts"
  for workers in 1 2 3 6 15; do
    start=$(date +%s%N)
    timeout 300 chroot "$FAKE_ROOT" /usr/bin/env PROGRESS=false /koru/koru-scanner scan \
      --workers "$workers" >"$FAKE_WORK/shape.json" 2>"$FAKE_WORK/shape.err" ||
      fail "$shape at depth $depth with $workers workers: $(head -c 300 "$FAKE_WORK/shape.err")"
    end=$(date +%s%N)
    files=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["meta"]["scanned_files"])' \
      "$FAKE_WORK/shape.json")
    warned=$(grep -c '^Warning: [0-9]* directories more than 4096 levels below /persistent/tree were not walked$' \
      "$FAKE_WORK/shape.err" || true)
    echo "$shape $depth $workers $(((end - start) / 1000000)) $files $expected_files $warned" \
      >>"$FAKE_WORK/shapes.txt"
  done
done
PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK/shapes.txt" <<'PYTHON'
import sys
from checks import check, finish
rows = [line.split() for line in open(sys.argv[1])]
flat = {int(w): int(t) for s, _, w, t, _, _, _ in rows if s == "flat"}
for shape, depth, workers, elapsed, files, expected, warned in rows:
    depth, workers, elapsed, warned = int(depth), int(workers), int(elapsed), int(warned)
    if shape == "flat":
        continue
    check(files == expected, f"{shape} at depth {depth}: {files} files, not {expected}")
    check(warned == (1 if depth > 4096 else 0),
          f"{shape} at depth {depth} with {workers} workers: {warned} warnings of the depth limit")
    check(elapsed <= 20 * flat[workers] + 3000,
          f"{shape} at depth {depth} with {workers} workers: {elapsed} ms, flat tree {flat[workers]} ms")
print(" ".join(f"{s}/{d}/w{w}={t}ms" for s, d, w, t, _, _, _ in rows))
finish()
PYTHON
# A document of about 100 MB: many directories in `top_dirs`.
PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" <<'PYTHON'
import json, sys
work = sys.argv[1]
with open(f"{work}/big.out") as text:
    doc = json.load(text)
entry = '{"path":"/persistent/%07d/' + "p" * 100 + '","category":"other","mount":"/persistent","physical_bytes":%d,"logical_bytes":%d}'
doc["top_dirs"] = []
before, after = json.dumps(doc).split('"top_dirs": []')
with open(f"{work}/huge.json", "w") as out:
    out.write(before + '"top_dirs": [')
    out.write(",".join(entry % (i, i * 4096, i) for i in range(530_000)))
    out.write("]" + after)
PYTHON
status=$(peak_rss huge-report "$KORU_SCANNER" report --lang en -i "$FAKE_WORK/huge.json")
[[ $status -eq 0 ]] || fail "100 MB report exited $status: $(head -c 500 "$FAKE_WORK/huge-report.err")"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" <<'PYTHON'
import json, os, sys
work = sys.argv[1]
from checks import check, finish
doc = json.load(open(f"{work}/big.out"))
# The file at the bottom of the chain lies far below the depth limit.
files = 1_000_000 + 10_000
check(doc["meta"]["scanned_files"] == files, f"big: scanned_files {doc['meta']['scanned_files']} of {files}")
other = doc["categories"][-1]
check(other["logical_bytes"] == 1, f"big: other logical {other['logical_bytes']}")
check(doc["meta"].get("skipped_too_deep") == {"/persistent/chain": 1},
      f"big: skipped_too_deep {doc['meta'].get('skipped_too_deep')}")
check(open(f"{work}/big.err").read() ==
      "Warning: 1 directories more than 4096 levels below /persistent/chain were not walked\n",
      f"big: standard error {open(f'{work}/big.err').read()[:300]!r}")
scan_kib = int(open(f"{work}/big.rss").read())
report_kib = int(open(f"{work}/huge-report.rss").read())
size_mb = os.path.getsize(f"{work}/huge.json") / 1e6
check(size_mb >= 100, f"the big document has only {size_mb:.0f} MB")
# Loose ceilings that only an unbounded growth (a copy per level or per
# entry) would break; the figures themselves are printed below.
check(scan_kib < 512 * 1024, f"big scan peak RSS {scan_kib} KiB")
check(report_kib < 2048 * 1024, f"100 MB report peak RSS {report_kib} KiB")
print(f"peak RSS: big trees scan {scan_kib / 1024:.0f} MiB; report of a {size_mb:.0f} MB document "
      f"{report_kib / 1024:.0f} MiB")
finish()
PYTHON
