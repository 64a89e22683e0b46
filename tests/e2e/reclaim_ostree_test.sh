#!/usr/bin/env bash
# `reclaim` on a real ostree sysroot made by Debian's ostree (three commits
# with shared, changed and removed files, deployed with real boot loader
# entries) plus data deployments, layers and snapshots under /persistent that
# share files by hard links with each other and with a directory outside
# them. The sysroot and /persistent are ext4 images, so directories have
# blocks of their own. Every unit's figures are checked against sums this
# script computes itself from lstat of every name on the fake root, in a
# table of set-ups:
#   - a snapshot bind-mounted inside a data deployment, and a tmpfs inside
#     another: neither entered nor counted, and said so;
#   - a data deployment as an overlay's lower layer and a layer as its upper
#     directory: both in use;
#   - an unreadable subdirectory with the capabilities that override file
#     modes dropped: the unit says it is incomplete, standard error names it;
#   - a snapshot swapped for a link in a loop while reclaim runs: the result
#     never includes the link's target;
#   - booted, next boot and rollback from the boot loader entries, with
#     versions and subjects: booted by a bind mount of the deployment as the
#     root, and by an overlay root whose lower layer is a deployment;
#   - no mount table, no sysroot, an output that cannot be written, and unit
#     names with a line feed or bytes that are not UTF-8.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
command -v ostree >/dev/null || fail "ostree is required (scripts/setup.sh --tests installs it)"
command -v setpriv >/dev/null || fail "setpriv is required (util-linux)"
make_fake_root

R=$FAKE_ROOT
S=$R/sysroot
P=$R/persistent
DEPLOY_BASE=$S/ostree/deploy/zenlar/deploy
HELPER_PID=
# Deployment directories carry the immutable attribute: lift it before the
# harness removes the fake root.
cleanup() {
  if [[ -n $HELPER_PID ]]; then
    kill "$HELPER_PID" 2>/dev/null || true
    wait "$HELPER_PID" 2>/dev/null || true
  fi
  chattr -i "$DEPLOY_BASE"/* 2>/dev/null || true
  _fake_system_cleanup
}
trap cleanup EXIT
trap 'echo "FAIL: command failed at line $LINENO" >&2' ERR

# Writes SIZE bytes that compress badly, so that ostree stores them as they are.
put() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/urandom >"$1"
}

mount_ext4_image "$S" 192
mount_ext4_image "$P" 96

# Three commits of a small merged-/usr tree, with a directory of many
# entries (several blocks) and a link too long to live in its inode.
T1=$FAKE_WORK/tree1
T2=$FAKE_WORK/tree2
T3=$FAKE_WORK/tree3
put "$T1/usr/lib/modules/6.1.0/vmlinuz" 40000
mkdir -p "$T1/usr/etc"
printf 'ID=zenlar\nVERSION_ID=25\n' >"$T1/usr/etc/os-release"
put "$T1/usr/bin/shared" 300000
put "$T1/usr/bin/changed" 120000
put "$T1/usr/share/removed" 250000
put "$T1/usr/share/doc/kept" 5000
mkdir -p "$T1/usr/share/many"
for i in $(seq 1 400); do : >"$T1/usr/share/many/entry-with-a-long-name-$i"; done
ln -s "/usr/share/doc/$(printf 'x%.0s' {1..100})" "$T1/usr/share/long-link"
mkdir -p "$T1"/{proc,persistent,home,tmp,sysroot,mnt}
ln -s usr/lib "$T1/lib"
ln -s usr/lib64 "$T1/lib64"
ln -s usr/bin "$T1/bin"
cp -a "$T1" "$T2"
put "$T2/usr/bin/changed" 160000
rm "$T2/usr/share/removed"
put "$T2/usr/share/added" 70000
cp -a "$T2" "$T3"
put "$T3/usr/bin/changed" 90000

REPO=$S/ostree/repo
{
  ostree admin init-fs "$S"
  ostree admin os-init zenlar --sysroot="$S"
  ostree --repo="$REPO" commit -b zenlar/stable --tree=dir="$T1" -s one \
    --add-metadata-string=version=25.1
  ostree admin deploy --retain --sysroot="$S" --os=zenlar zenlar/stable
  ostree --repo="$REPO" commit -b zenlar/stable --tree=dir="$T2" -s "two: no version"
  ostree admin deploy --retain --sysroot="$S" --os=zenlar zenlar/stable
  ostree --repo="$REPO" commit -b zenlar/stable --tree=dir="$T3" -s three \
    --add-metadata-string=version=25.3
  ostree admin deploy --retain --sysroot="$S" --os=zenlar zenlar/stable
} >"$FAKE_WORK/ostree.log" 2>&1 || fail "building the ostree sysroot failed: $(cat "$FAKE_WORK/ostree.log")"
# ostree lists deployments in boot menu order: the next boot's first.
mapfile -t MENU < <(ostree admin status --sysroot="$S" | awk '$1 == "zenlar" {print $2}')
[[ ${#MENU[@]} -eq 3 ]] || fail "three deployments expected: $(ostree admin status --sysroot="$S")"
NEW=${MENU[0]} MID=${MENU[1]} OLD=${MENU[2]}
ls "$S"/boot/loader/entries/ostree-*.conf >/dev/null || fail "ostree wrote no boot loader entries"

# The writable state, and a directory outside every unit on the same file system.
OUT=$P/outside/user
D1=$(printf 'a%.0s' {1..64}).0
D2=$(printf '0123456789abcdef%.0s' {1..4}).1
D3=$(printf 'c%.0s' {1..64}).0
DATA=$P/ostree/data
SNAP=$P/ostree/snapshot
LAYERS=$P/overlay/data
mkdir -p "$OUT"
put "$DATA/$D1/checkout/usr/lib/libbig.so" 90000
ln "$DATA/$D1/checkout/usr/lib/libbig.so" "$DATA/$D1/checkout/usr/lib/libbig.so.1"
put "$DATA/$D1/checkout/etc/config" 3000
ln "$DATA/$D1/checkout/etc/config" "$OUT/config-link"
ln -s ../usr/lib/libbig.so "$DATA/$D1/checkout/etc/big-link"
mkdir -p "$DATA/$D1/nested"
put "$DATA/$D2/checkout/usr/lib/old.so" 45000
: >"$DATA/$D2/pending_clean_flag"
mkdir -p "$DATA/$D2/extra"
put "$DATA/$D3/checkout/usr/share/lower" 33000
put "$DATA/status.list" 100
put "$LAYERS/layer-1/etc/conf" 9000
put "$LAYERS/layer-1/usr/local/only" 12000
mkdir -p "$LAYERS/layer-1.bak/etc"
ln "$LAYERS/layer-1/etc/conf" "$LAYERS/layer-1.bak/etc/conf"
put "$LAYERS/layer-1.bak/etc/stale" 6000
mkdir -p "$LAYERS/layer-2/upper" "$LAYERS/layer-2/work"
put "$SNAP/1/home.tar" 80000
mkdir -p "$SNAP/2"
ln "$SNAP/1/home.tar" "$SNAP/2/home.tar"
put "$SNAP/2/notes" 7000
ln "$SNAP/2/notes" "$OUT/notes"
truncate -s 50M "$SNAP/2/sparse.img"
printf 'x' | dd of="$SNAP/2/sparse.img" conv=notrunc status=none
put "$SNAP/2/private/a" 11000
put "$SNAP/2/private/deeper/b" 13000
chmod 000 "$SNAP/2/private"
# Snapshot 3: a one-link file, and a file with both its links inside.
put "$SNAP/3/single" 17000
put "$SNAP/3/pair" 19000
ln "$SNAP/3/pair" "$SNAP/3/pair-again"
ln -s 1 "$SNAP/latest"
put "$SNAP/race/a" 21000
put "$SNAP/race/sub/b" 23000
put "$OUT/decoy/big" 400000
mkdir -p "$P/hold" "$SNAP/bad"$'\n'"name" "$SNAP/"$'\xff' "$SNAP/"$'\xfe'
# The old deployment's doc file gets a name outside every unit: no longer exclusive.
mkdir -p "$S/outside"
ln "$DEPLOY_BASE/$OLD/usr/share/doc/kept" "$S/outside/kept-doc"

# The running system: the first data deployment bound elsewhere, snapshot 3
# bound inside it, a tmpfs inside the second, and an overlay mounted from
# inside the fake root (so that its options name paths as the root sees
# them) on the third data deployment and the second layer.
mkdir -p "$R/opt/data" "$R/mnt/merged"
mount --bind "$DATA/$D1/checkout" "$R/opt/data"
mount --bind "$SNAP/3" "$DATA/$D1/nested"
mount -t tmpfs -o size=5m extra "$DATA/$D2/extra"
put "$DATA/$D2/extra/filler" 4000000
in_fake_root mount -t overlay overlay \
  -o "lowerdir=/persistent/ostree/data/$D3/checkout,upperdir=/persistent/overlay/data/layer-2/upper,workdir=/persistent/overlay/data/layer-2/work" \
  /mnt/merged
put "$R/mnt/merged/written-through" 5000

# Boots the middle deployment the way ostree does: its directory bound as the
# new root, the physical root at /sysroot, the host's /usr and /etc for the
# binary.
BOOTED=$FAKE_WORK/booted
mkdir -p "$BOOTED"
mount --bind "$DEPLOY_BASE/$MID" "$BOOTED"
mount --bind "$S" "$BOOTED/sysroot"
mount --rbind "$P" "$BOOTED/persistent"
mount --bind /usr "$BOOTED/usr"
mount --bind /etc "$BOOTED/etc"
mount -t proc proc "$BOOTED/proc"
mount -t tmpfs tmp "$BOOTED/tmp"
cp "$KORU_SCANNER" "$BOOTED/tmp/koru-scanner"

run() {
  local name=$1
  shift
  "$@" >"$FAKE_WORK/$name.out" 2>"$FAKE_WORK/$name.err" || fail "$name failed: $(cat "$FAKE_WORK/$name.err")"
}
# Runs a command and records its standard output, standard error and status.
run_status() {
  local name=$1 status=0
  shift
  "$@" >"$FAKE_WORK/$name.out" 2>"$FAKE_WORK/$name.err" || status=$?
  echo "$status" >"$FAKE_WORK/$name.status"
}
# The mount table as the fake root's Python check sees it, before any change.
cp /proc/self/mountinfo "$FAKE_WORK/mountinfo"

run json in_fake_root /koru/koru-scanner reclaim --json
run en in_fake_root /usr/bin/env LANG=C /koru/koru-scanner reclaim
run zh in_fake_root /koru/koru-scanner reclaim --lang zh
run file in_fake_root /koru/koru-scanner reclaim --lang en -o /tmp/out/reclaim.txt
cp "$R/tmp/out/reclaim.txt" "$FAKE_WORK/file.txt"
run booted chroot "$BOOTED" /tmp/koru-scanner reclaim --json
run booted_en chroot "$BOOTED" /tmp/koru-scanner reclaim --lang en
# Boots the oldest deployment as an overlay root over it, as an initramfs
# would: the overlay is made where /sysroot names the physical root. All in a
# namespace of its own, so that no other run sees this overlay.
mkdir -p "$R/tmp/ovl/up" "$R/tmp/ovl/work" "$R/tmp/ovl/root"
OVL=$R/tmp/ovl/root
run overlay_root unshare --mount --propagation private bash -euc "
  chroot '$R' mount -t overlay overlay \
    -o lowerdir=/sysroot/ostree/deploy/zenlar/deploy/$OLD,upperdir=/tmp/ovl/up,workdir=/tmp/ovl/work \
    /tmp/ovl/root
  mount --bind '$S' '$OVL/sysroot'
  mount --rbind '$P' '$OVL/persistent'
  mount --bind /usr '$OVL/usr'
  mount --bind /etc '$OVL/etc'
  mount -t proc proc '$OVL/proc'
  mount -t tmpfs tmp '$OVL/tmp'
  cp '$KORU_SCANNER' '$OVL/tmp/koru-scanner'
  chroot '$OVL' /tmp/koru-scanner reclaim --json"
DROP=--bounding-set=-dac_override,-dac_read_search
run_status nocaps in_fake_root setpriv "$DROP" /koru/koru-scanner reclaim --json
run_status nocaps_en in_fake_root setpriv "$DROP" /koru/koru-scanner reclaim --lang en
# A mount table that cannot be read: in a PID namespace of its own the run is
# process 1, and its /proc/1/mountinfo is covered by a file whose reads fail
# (its own memory from address 0). The rest of /proc stays, as a sanitizer
# needs it.
unreadable_mount_table() {
  unshare --pid --fork --mount --propagation private sh -c "mount -t proc proc '$R/proc' &&
    mount --bind '$R/proc/1/mem' '$R/proc/1/mountinfo' &&
    exec chroot '$R' /koru/koru-scanner reclaim $*"
}
run_status nomounts unreadable_mount_table --json
run_status nomounts_en unreadable_mount_table --lang en
run_status nosysroot unshare --mount --propagation private \
  sh -c "mount -t tmpfs none '$R/sysroot' && mount -t tmpfs none '$R/persistent' && chroot '$R' /koru/koru-scanner reclaim --lang en"
run_status nosysroot_zh unshare --mount --propagation private \
  sh -c "mount -t tmpfs none '$R/sysroot' && mount -t tmpfs none '$R/persistent' && chroot '$R' /koru/koru-scanner reclaim --lang zh"
run_status badout in_fake_root /koru/koru-scanner reclaim -o /proc/nope/x
run_status badlang in_fake_root /koru/koru-scanner reclaim --lang xx
run_status usage in_fake_root /koru/koru-scanner reclaim --bogus

# A helper swaps the snapshot "race" for a link to a directory outside the
# units, and back, as fast as it can, while reclaim runs ten times.
python3 - "$SNAP/race" "$P/hold/race" "$OUT/decoy" "$FAKE_WORK/swapping" <<'PYTHON' &
import os, sys
race, hold, target, started = (os.fsencode(a) for a in sys.argv[1:5])
first = True
while True:
    os.rename(race, hold)
    os.symlink(target, race)
    os.unlink(race)
    os.rename(hold, race)
    if first:
        open(started, "w").close()
        first = False
PYTHON
HELPER_PID=$!
until [[ -e $FAKE_WORK/swapping ]]; do
  kill -0 "$HELPER_PID" 2>/dev/null || fail "the swapping helper stopped"
  sleep 0.01
done
for i in $(seq 1 10); do
  run "race$i" in_fake_root /koru/koru-scanner reclaim --json
done
kill "$HELPER_PID"
wait "$HELPER_PID" 2>/dev/null || true
HELPER_PID=
if [[ ! -d $SNAP/race || -L $SNAP/race ]]; then
  rm -f "$SNAP/race"
  mv "$P/hold/race" "$SNAP/race"
fi

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" "$NEW" "$MID" "$OLD" "$D1" "$D2" "$D3" <<'PYTHON'
import json, os, stat, sys
from checks import check, finish

ROOT, WORK, NEW, MID, OLD, D1, D2, D3 = sys.argv[1:9]
BROOT = os.fsencode(ROOT)
DEPLOY = "/sysroot/ostree/deploy/zenlar/deploy"
BASES = [(DEPLOY, "system_deployment"),
         ("/persistent/ostree/data", "data_deployment"),
         ("/persistent/overlay/data", "layer"),
         ("/persistent/ostree/snapshot", "snapshot")]
REPO = b"/sysroot/ostree/repo"
DATA = "/persistent/ostree/data/"
SNAP = "/persistent/ostree/snapshot/"
LAYERS = "/persistent/overlay/data/"


def unescape(field):
    out, i = bytearray(), 0
    while i < len(field):
        if field[i:i + 1] == b"\\" and field[i + 1:i + 4].isdigit():
            out.append(int(field[i + 1:i + 4], 8))
            i += 4
        else:
            out += field[i:i + 1]
            i += 1
    return bytes(out)


# Mount points as the namespace saw them before the runs, made relative to the fake root.
mount_points = set()
for line in open(f"{WORK}/mountinfo", "rb"):
    point = unescape(line.split(b" ")[4])
    if point.startswith(BROOT + b"/"):
        mount_points.add(point[len(BROOT):])


def within(path, base):
    return path == base or path.startswith(base + b"/")


# The two images are walked where they are mounted; every other mount point
# (binds that show a unit a second time, the tmpfs and overlay inside units,
# /proc, /usr) is left out and not entered.
ENTERED = {b"/sysroot", b"/persistent"}


def lstat_names(readable_without_caps=False):
    """Every name on the fake root, by (device, inode): paths relative to the
    root and the lstat. With
    `readable_without_caps`, directories whose owner bits lack read or search
    are counted but not entered, as a walk without CAP_DAC_* sees them."""
    names, meta, stack = {}, {}, [b"/"]
    while stack:
        directory = stack.pop()
        real = BROOT + (b"" if directory == b"/" else directory)
        for name in os.listdir(real):
            path = (b"" if directory == b"/" else directory) + b"/" + name
            if path in mount_points and path not in ENTERED:
                continue
            st = os.lstat(BROOT + path)
            key = (st.st_dev, st.st_ino)
            names.setdefault(key, []).append(path)
            meta[key] = st
            if stat.S_ISDIR(st.st_mode):
                if readable_without_caps and (st.st_mode & 0o500) != 0o500:
                    continue
                stack.append(path)
    return names, meta


units = {}
for base, kind in BASES:
    real = BROOT + os.fsencode(base)
    for name in os.listdir(real):
        path = os.fsencode(base) + b"/" + name
        if path not in mount_points and stat.S_ISDIR(os.lstat(BROOT + path).st_mode):
            units[path] = kind


def unit_of(path):
    for u, kind in units.items():
        if within(path, u) or (kind == "system_deployment" and path == u + b".origin"):
            return u
    return None


def expect(names, meta, held):
    """Figures per unit, the repository's names and the total, by the rule:
    exclusive when every name was found, all inside one unit or the repository."""
    figures = {u: dict(files=0, directories=0, rp=0, rl=0, xp=0, xl=0) for u in units}
    repo_files, total = 0, [0, 0]
    for key, paths in names.items():
        st = meta[key]
        directory = stat.S_ISDIR(st.st_mode)
        physical, logical = st.st_blocks * 512, st.st_size
        owners, outside = set(), False
        for p in paths:
            u = unit_of(p)
            if u:
                figures[u]["directories" if directory else "files"] += 1
                owners.add(u)
            elif within(p, REPO):
                repo_files += 0 if directory else 1
            else:
                outside = True
        for u in owners:
            figures[u]["rp"] += physical
            figures[u]["rl"] += logical
        complete = directory or len(paths) == st.st_nlink
        if complete and len(owners) == 1 and not outside:
            u = next(iter(owners))
            figures[u]["xp"] += physical
            figures[u]["xl"] += logical
        if complete and owners and not outside and not owners & held:
            total[0] += physical
            total[1] += logical
    return figures, repo_files, total


def p(text):
    return os.fsencode(text)


def by_path(doc):
    return {bytes.fromhex(u["path_hex"]) if u["path_hex"] else p(u["path"]): u for u in doc["units"]}


def same_figures(u, e):
    return (u["files"], u["directories"], u["referenced_physical"], u["referenced_logical"],
            u["exclusive_physical"], u["exclusive_logical"]) == \
        (e["files"], e["directories"], e["rp"], e["rl"], e["xp"], e["xl"])


def load(name):
    return json.load(open(f"{WORK}/{name}.out"))


# --- the fake root: every unit against the lstat sums --------------------------------
IN_USE = {p(DATA + D1), p(DATA + D3), p(SNAP + "3"), p(LAYERS + "layer-2")}
NEXT = p(f"{DEPLOY}/{NEW}")
names, meta = lstat_names()
held = IN_USE | {NEXT}
expected, repo_files, total = expect(names, meta, held)
doc = load("json")
got = by_path(doc)
check(set(got) == set(units), f"units {sorted(got)} == {sorted(units)}")
for path, kind in units.items():
    u = got.get(path)
    if not u:
        continue
    e = expected[path]
    check(u["kind"] == kind, f"{path}: kind {u['kind']}")
    check(same_figures(u, e), f"{path}: {u} == {e}")
    check(u["backup"] == path.endswith(b".bak"), f"{path}: backup mark")
    check(u["in_use"] == (path in IN_USE), f"{path}: in use {u['in_use']}")
    check(u["pending_clean"] == (path == p(DATA + D2)), f"{path}: pending clean")
    check(not u["incomplete"] and u["skipped_entries"] == 0 and u["first_skipped"] is None,
          f"{path}: complete")
    check(list(u) == ["kind", "path", "path_hex", "in_use", "backup", "pending_clean", "deployment",
                      "files", "directories", "referenced_physical", "referenced_logical",
                      "exclusive_physical", "exclusive_logical", "incomplete", "skipped_entries",
                      "first_skipped", "mount_points_not_entered"], f"{path}: member order")
    points = {p(DATA + D1): [DATA + D1 + "/nested"], p(DATA + D2): [DATA + D2 + "/extra"]}
    check(u["mount_points_not_entered"] == points.get(path, []),
          f"{path}: mount points {u['mount_points_not_entered']}")
order = [(-u["exclusive_physical"], u["path"]) for u in doc["units"]]
check(order == sorted(order), "units sorted by exclusive physical, then path")
check(doc["repository"] == {"path": "/sysroot/ostree/repo", "files": repo_files, "incomplete": False,
                            "skipped_entries": 0, "first_skipped": None},
      f"repository {doc['repository']}")
check(doc["sysroot"] == {"path": "/sysroot", "found": True}, "sysroot found")
check(doc["left_out"] == [] and doc["in_use_unknown"] is None, "nothing left out or unknown")
check(doc["total"] == {"exclusive_physical": total[0], "exclusive_logical": total[1],
                       "units": len(units) - len(held), "complete": True,
                       "leaves_out_next_boot": True, "leaves_out_unknown_roles": False},
      f"total {doc['total']} == {total}")

# What the set-ups are about.
d1, d2, s3 = expected[p(DATA + D1)], expected[p(DATA + D2)], expected[p(SNAP + "3")]
check(s3["xp"] == s3["rp"] and s3["files"] == 3, f"snapshot 3 keeps its own files: {s3}")
old = expected[p(f"{DEPLOY}/{OLD}")]
check(old["xp"] >= 250000, f"the old deployment frees what later commits dropped: {old}")
many = os.lstat(ROOT + f"{DEPLOY}/{NEW}/usr/share/many")
check(many.st_blocks * 512 > 4096, "a directory of several blocks")
check(d1["xp"] < d1["rp"], "a link outside the units is not exclusive")
# The deployments: from the commits and the boot loader entries.
roles = {NEW: ("25.3", "three", False, True, False), MID: (None, "two: no version", False, False, True),
         OLD: ("25.1", "one", False, False, False)}
for checksum_serial, (version, subject, booted, next_boot, rollback) in roles.items():
    d = got[p(f"{DEPLOY}/{checksum_serial}")]["deployment"]
    check(d == {"commit": checksum_serial.split(".")[0], "version": version, "subject": subject,
                "booted": booted, "next_boot": next_boot, "rollback": rollback},
          f"deployment {checksum_serial}: {d}")
for path, u in got.items():
    if u["kind"] != "system_deployment":
        check(u["deployment"] is None, f"{path}: no deployment record")
# Names with a line feed or bytes that are not UTF-8.
bad = {p(SNAP) + b"\xff", p(SNAP) + b"\xfe"}
check(all(b in got for b in bad) and got[p(SNAP) + b"\xff"]["path"] == got[p(SNAP) + b"\xfe"]["path"],
      "two names that are not UTF-8 show alike and are told apart by path_hex")
check(got.get(p(SNAP + "bad\nname"), {}).get("path_hex") is None, "a line feed is UTF-8")


def format_bytes(n):
    if n < 1024:
        return f"{n} B"
    value, units_ = n * 0.0009765625, ["KiB", "MiB", "GiB", "TiB", "PiB"]
    i = 0
    while value >= 1024.0 and i < 4:
        value *= 0.0009765625
        i += 1
    return f"{value:.2f} {units_[i]}"


def counted(n, one, many):
    return f"1 {one}" if n == 1 else f"{n} {many}"


def shown(path):
    return path.decode("utf-8", "backslashreplace").replace("\n", "\\n")


en = open(f"{WORK}/en.out").read()
zh = open(f"{WORK}/zh.out").read()
lines = en.splitlines()
for u in doc["units"]:
    path = bytes.fromhex(u["path_hex"]) if u["path_hex"] else p(u["path"])
    tail = (f"exclusive {format_bytes(u['exclusive_physical'])}, "
            f"referenced {format_bytes(u['referenced_physical'])}, "
            f"{counted(u['files'], 'file', 'files')}, "
            f"{counted(u['directories'], 'directory', 'directories')}")
    check(sum(1 for l in lines if f" {shown(path)}" in l and l.endswith(tail)) == 1,
          f"one English line for {path}")
check(f"- ostree repository /sysroot/ostree/repo: {repo_files} files, walked for hard links only"
      in en, "English repository line")
check(any(l.startswith("- layer [backup] /persistent/overlay/data/layer-1.bak:") for l in lines),
      "backup mark in English")
check(f"- data deployment [in use] {DATA}{D1}:" in en, "in-use mark in English")
check(f"- data deployment [already scheduled for cleanup] {DATA}{D2}:" in en, "pending clean mark")
check(f"- system deployment [next boot] {DEPLOY}/{NEW} (version 25.3):" in en, "next boot mark")
check(f'- system deployment [rollback] {DEPLOY}/{MID} (commit "two: no version"):' in en,
      "rollback mark with the subject")
check(f"- system deployment {DEPLOY}/{OLD} (version 25.1):" in en, "version of the old deployment")
check(f"  mount points not entered (counted nowhere): {DATA}{D1}/nested\n" in en,
      "the bound snapshot is named as a mount point")
check(f"- snapshot {SNAP}bad\\nname:" in en and f"- snapshot {SNAP}\\xff:" in en
      and f"- snapshot {SNAP}\\xfe:" in en, "names escaped in the text")
check(f"Removing every unit not in use would free {format_bytes(total[0])}.\n" in en,
      f"English total {format_bytes(total[0])}")
check("The next boot's deployment is left out of this total: removing it is not a cleanup.\n" in en,
      "the next boot's deployment is left out of the total, and said so")
check(f"删除所有未在使用的单元共可释放 {format_bytes(total[0])}。\n" in zh, "Chinese total line")
check(f"- 数据部署 [使用中] {DATA}{D1}：" in zh, "in-use mark in Chinese")
check(f"- 系统部署 [下次启动] {DEPLOY}/{NEW}（版本 25.3）：" in zh, "next boot mark in Chinese")
check(open(f"{WORK}/file.txt").read() == en, "-o writes the same text as standard output")
for text in (en, zh):
    check(not any(w in text for w in ("rm -", "undeploy", "prune")), "no deleting command named")
check(open(f"{WORK}/json.err").read() == "", "nothing on standard error for a complete run")

# --- booted by a bind mount of the middle deployment -----------------------------------
booted = by_path(load("booted"))
for path, u in booted.items():
    mine = got.get(path, {})
    check(u["in_use"] == (path in {p(f"{DEPLOY}/{MID}"), p(SNAP + "3")}),
          f"booted: {path} in use {u['in_use']}")
    check({k: v for k, v in u.items() if k not in ("in_use", "deployment")} ==
          {k: v for k, v in mine.items() if k not in ("in_use", "deployment")},
          f"booted: {path} has the same figures")
for checksum_serial, marks in {NEW: (False, True, False), MID: (True, False, False),
                               OLD: (False, False, True)}.items():
    d = booted[p(f"{DEPLOY}/{checksum_serial}")]["deployment"]
    check((d["booted"], d["next_boot"], d["rollback"]) == marks, f"booted: {checksum_serial} {d}")
booted_en = open(f"{WORK}/booted_en.out").read()
check(f"- system deployment [in use] [booted] {DEPLOY}/{MID} (commit" in booted_en,
      "booted mark in English")
check(f"- system deployment [rollback] {DEPLOY}/{OLD} (version 25.1):" in booted_en,
      "the rollback follows the booted deployment")

# --- booted by an overlay root over the oldest deployment ------------------------------
overlay_root = by_path(load("overlay_root"))
d = overlay_root[p(f"{DEPLOY}/{OLD}")]
check(d["in_use"] and d["deployment"]["booted"], f"overlay root: {OLD} booted {d['deployment']}")
check(not overlay_root[p(f"{DEPLOY}/{MID}")]["deployment"]["booted"], "overlay root: one booted")

# --- capabilities dropped: unreadable directories --------------------------------------
names_nocaps, meta_nocaps = lstat_names(readable_without_caps=True)
expected_nocaps, _, total_nocaps = expect(names_nocaps, meta_nocaps, held)
nocaps = by_path(load("nocaps"))
nocaps_err = open(f"{WORK}/nocaps.err").read()
check(open(f"{WORK}/nocaps.status").read().strip() == "0", "without capabilities: exit 0")
unreadable = {}
for path in names_nocaps.values():
    for name in path:
        st = os.lstat(BROOT + name)
        if stat.S_ISDIR(st.st_mode) and (st.st_mode & 0o500) != 0o500 and unit_of(name):
            unreadable.setdefault(unit_of(name), []).append(name)
check(p(SNAP + "2") in unreadable, f"an unreadable directory in snapshot 2: {unreadable}")
for path, u in nocaps.items():
    skipped = unreadable.get(path, [])
    check(same_figures(u, expected_nocaps[path]), f"without capabilities: {path} {u}")
    check(u["incomplete"] == bool(skipped) and u["skipped_entries"] == len(skipped),
          f"without capabilities: {path} skipped {u['skipped_entries']} of {skipped}")
    if len(skipped) == 1:
        check(u["first_skipped"] == {"path": skipped[0].decode(),
                                     "error": "Permission denied (os error 13)"},
              f"without capabilities: {path} first skipped {u['first_skipped']}")
        check(f"Warning: {shown(path)}: 1 entry could not be read and is not counted: "
              f"{skipped[0].decode()}: Permission denied (os error 13)\n" in nocaps_err,
              f"standard error names {skipped[0]}")
nocaps_total = load("nocaps")["total"]
check(nocaps_total["complete"] is False and nocaps_total["exclusive_physical"] == total_nocaps[0],
      f"without capabilities: the total is a lower bound {nocaps_total}")
check(f"would free at least {format_bytes(total_nocaps[0])} (some entries could not be read)."
      in open(f"{WORK}/nocaps_en.out").read(), "without capabilities: 'at least' in the text")

# --- no mount table --------------------------------------------------------------------
check(open(f"{WORK}/nomounts.status").read().strip() == "0", "without a mount table: exit 0")
nomounts = load("nomounts")
check(nomounts["total"] is None and "mount table" in nomounts["in_use_unknown"],
      f"without a mount table: no total ({nomounts['in_use_unknown']})")
for path, u in by_path(nomounts).items():
    want = False if path == p(DATA + D2) else None
    check(u["in_use"] is want, f"without a mount table: {path} in use {u['in_use']}")
check(open(f"{WORK}/nomounts.err").read() == "Warning: it is unknown which units are in use "
      "(cannot read the mount table /proc/self/mountinfo: Input/output error (os error 5)), so no "
      "total is given\n", "standard error says why")
nomounts_en = open(f"{WORK}/nomounts_en.out").read()
check("No total is given: it is unknown which units are in use" in nomounts_en
      and "would free" not in nomounts_en and "[in use: unknown]" in nomounts_en,
      "without a mount table the text gives no total")

# --- no sysroot, a bad output, bad options ---------------------------------------------
check(open(f"{WORK}/nosysroot.status").read().strip() == "0"
      and open(f"{WORK}/nosysroot.out").read() ==
      "No ostree sysroot was found at /sysroot; there is nothing to reclaim.\n",
      "no sysroot: one line, exit 0")
check(open(f"{WORK}/nosysroot_zh.out").read() ==
      "在 /sysroot 未找到 ostree 系统根目录，没有可回收的空间。\n", "no sysroot in Chinese")
check(open(f"{WORK}/badout.status").read().strip() == "1"
      and open(f"{WORK}/badout.err").read().startswith(
          "Error: cannot write /proc/nope/x: No such file or directory"),
      f"-o names the path: {open(f'{WORK}/badout.err').read()!r}")
check(open(f"{WORK}/badlang.status").read().strip() == "1"
      and open(f"{WORK}/badlang.err").read() == "Error: unsupported report language: xx\n",
      "unsupported --lang exits 1")
check(open(f"{WORK}/usage.status").read().strip() == "2", "an unknown option exits 2")

# --- a snapshot swapped for a link while reclaim runs ----------------------------------
race = p(SNAP + "race")
outcomes = {"walked": 0, "left out": 0, "not listed": 0}
for i in range(1, 11):
    run_doc = load(f"race{i}")
    for path, u in by_path(run_doc).items():
        mine = got.get(path)
        check(mine is not None and same_figures(u, expected[path]),
              f"race {i}: {path} has its own figures {u}")
    left = [x for x in run_doc["left_out"] if p(x["path"]) == race]
    check(all(x["reason"] in ("changed", "vanished") for x in left), f"race {i}: left out {left}")
    check(all(p(x["path"]) == race for x in run_doc["left_out"]), f"race {i}: only the race unit")
    outcomes["walked" if race in by_path(run_doc) else "left out" if left else "not listed"] += 1

print(f"units {len(units)}, repository files {repo_files}, total {total}, race runs {outcomes}")
for u in doc["units"]:
    print(f"  {u['kind']:18} {u['path'][-40:]:40} excl {u['exclusive_physical']:>8} "
          f"ref {u['referenced_physical']:>8} files {u['files']} dirs {u['directories']}")
finish()
PYTHON
cat "$FAKE_WORK/en.out"
cat "$FAKE_WORK/booted_en.out"
