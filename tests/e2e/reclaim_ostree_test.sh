#!/usr/bin/env bash
# `reclaim` on a real ostree sysroot made by Debian's ostree (two commits with
# shared, changed and removed files, deployed twice) plus data deployments,
# layers and snapshots under /persistent that share files by hard links with
# each other and with /home. Every unit's figures are checked against sums this
# script computes itself from lstat of every link on the fake root. A second
# run boots into the current deployment the way ostree does (a bind mount of
# the deployment directory as the root, the physical root at /sysroot) to
# check the in-use mark.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
command -v ostree >/dev/null || fail "ostree is required (scripts/setup.sh --tests installs it)"
make_fake_root

R=$FAKE_ROOT
DEPLOY_BASE=$R/sysroot/ostree/deploy/zenlar/deploy
# Deployment directories carry the immutable attribute: lift it before the
# harness removes the fake root.
cleanup() {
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

# Two commits of a small merged-/usr tree.
T1=$FAKE_WORK/tree1
T2=$FAKE_WORK/tree2
put "$T1/usr/lib/modules/6.1.0/vmlinuz" 40000
mkdir -p "$T1/usr/etc"
printf 'ID=zenlar\nVERSION_ID=25\n' >"$T1/usr/etc/os-release"
put "$T1/usr/bin/shared" 300000
put "$T1/usr/bin/changed" 120000
put "$T1/usr/share/removed" 250000
put "$T1/usr/share/doc/kept" 5000
mkdir -p "$T1"/{proc,persistent,home,tmp,sysroot}
ln -s usr/lib "$T1/lib"
ln -s usr/lib64 "$T1/lib64"
ln -s usr/bin "$T1/bin"
cp -a "$T1" "$T2"
put "$T2/usr/bin/changed" 160000
rm "$T2/usr/share/removed"
put "$T2/usr/share/added" 70000

S=$R/sysroot
mkdir -p "$S"
{
  ostree admin init-fs "$S"
  ostree admin os-init zenlar --sysroot="$S"
  ostree --repo="$S/ostree/repo" commit -b zenlar/stable --tree=dir="$T1" -s one
  ostree admin deploy --sysroot="$S" --os=zenlar zenlar/stable
  ostree --repo="$S/ostree/repo" commit -b zenlar/stable --tree=dir="$T2" -s two
  ostree admin deploy --sysroot="$S" --os=zenlar zenlar/stable
} >"$FAKE_WORK/ostree.log" 2>&1 || fail "building the ostree sysroot failed: $(cat "$FAKE_WORK/ostree.log")"
# The first deployment listed is the one just made, from the second commit.
CURRENT=$(ostree admin status --sysroot="$S" | awk '$1 == "zenlar" {print $2; exit}')
[[ -d $DEPLOY_BASE/$CURRENT ]] || fail "no current deployment: $(ostree admin status --sysroot="$S")"
OLD=$(cd "$DEPLOY_BASE" && for d in *.0; do if [[ $d != "$CURRENT" ]]; then echo "$d"; fi; done)
[[ -n $OLD ]] || fail "no second deployment"
# A file only the old deployment has, given a name under /home: no longer exclusive.
mkdir -p "$R/home/user"
ln "$DEPLOY_BASE/$OLD/usr/share/doc/kept" "$R/home/user/kept-doc"

# The writable state.
P=$R/persistent
D1=$(printf 'a%.0s' {1..64}).0
D2=$(printf '0123456789abcdef%.0s' {1..4}).1
put "$P/ostree/data/$D1/checkout/usr/lib/libbig.so" 90000
ln "$P/ostree/data/$D1/checkout/usr/lib/libbig.so" "$P/ostree/data/$D1/checkout/usr/lib/libbig.so.1"
put "$P/ostree/data/$D1/checkout/etc/config" 3000
ln "$P/ostree/data/$D1/checkout/etc/config" "$R/home/user/config-link"
put "$P/ostree/data/$D2/checkout/usr/lib/old.so" 45000
: >"$P/ostree/data/$D2/pending_clean_flag"
put "$P/ostree/data/status.list" 100
put "$P/overlay/data/layer-1/etc/conf" 9000
put "$P/overlay/data/layer-1/usr/local/only" 12000
mkdir -p "$P/overlay/data/layer-1.bak/etc"
ln "$P/overlay/data/layer-1/etc/conf" "$P/overlay/data/layer-1.bak/etc/conf"
put "$P/overlay/data/layer-1.bak/etc/stale" 6000
put "$P/ostree/snapshot/1/home.tar" 80000
mkdir -p "$P/ostree/snapshot/2"
ln "$P/ostree/snapshot/1/home.tar" "$P/ostree/snapshot/2/home.tar"
put "$P/ostree/snapshot/2/notes" 7000
ln "$P/ostree/snapshot/2/notes" "$R/home/user/notes"
truncate -s 50M "$P/ostree/snapshot/2/sparse.img"
printf 'x' | dd of="$P/ostree/snapshot/2/sparse.img" conv=notrunc status=none
ln -s 1 "$P/ostree/snapshot/latest"
# The running system has the first data deployment mounted.
mkdir -p "$R/opt/data"
mount --bind "$P/ostree/data/$D1/checkout" "$R/opt/data"

# Boots the current deployment: its directory bound as the new root, the
# physical root at /sysroot, the host's /usr and /etc for the binary.
BOOTED=$FAKE_WORK/booted
mkdir -p "$BOOTED"
mount --bind "$DEPLOY_BASE/$CURRENT" "$BOOTED"
mount --bind "$S" "$BOOTED/sysroot"
mount --bind "$P" "$BOOTED/persistent"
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
run json in_fake_root /koru/koru-scanner reclaim --json
run en in_fake_root /usr/bin/env LANG=C /koru/koru-scanner reclaim
run zh in_fake_root /koru/koru-scanner reclaim --lang zh
run file in_fake_root /koru/koru-scanner reclaim --lang en -o /tmp/out/reclaim.txt
cp "$R/tmp/out/reclaim.txt" "$FAKE_WORK/file.txt"
run booted chroot "$BOOTED" /tmp/koru-scanner reclaim --json
status=0
in_fake_root /koru/koru-scanner reclaim --lang xx >/dev/null 2>"$FAKE_WORK/badlang.err" || status=$?
echo $status >"$FAKE_WORK/badlang.status"
status=0
in_fake_root /koru/koru-scanner reclaim --bogus >/dev/null 2>&1 || status=$?
echo $status >"$FAKE_WORK/usage.status"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" "$CURRENT" "$D1" <<'PYTHON'
import json, os, stat, sys
from checks import check, finish

ROOT, WORK, CURRENT, D1 = sys.argv[1:5]
BASES = [("/sysroot/ostree/deploy/zenlar/deploy", "system_deployment"),
         ("/persistent/ostree/data", "data_deployment"),
         ("/persistent/overlay/data", "layer"),
         ("/persistent/ostree/snapshot", "snapshot")]
REPO = "/sysroot/ostree/repo"
root_dev = os.lstat(ROOT).st_dev


def within(path, base):
    return path == base or path.startswith(base + "/")


# Every link of every regular file on the fake root's own file system.
links = {}  # (dev, ino) -> [paths]
meta = {}
for directory, dirs, files in os.walk(ROOT):
    # Other file systems, and the bind mount that shows a data deployment a second time.
    dirs[:] = [d for d in dirs if os.lstat(os.path.join(directory, d)).st_dev == root_dev
               and os.path.join(directory, d) != ROOT + "/opt/data"]
    for name in files:
        real = os.path.join(directory, name)
        st = os.lstat(real)
        if stat.S_ISREG(st.st_mode):
            key = (st.st_dev, st.st_ino)
            links.setdefault(key, []).append("/" + os.path.relpath(real, ROOT))
            meta[key] = st

units = {}
for base, kind in BASES:
    real = ROOT + base
    if os.path.isdir(real):
        for name in sorted(os.listdir(real)):
            if stat.S_ISDIR(os.lstat(os.path.join(real, name)).st_mode):
                units[base + "/" + name] = kind


def unit_of(path):
    return next((u for u in units if within(path, u)), None)


expected = {u: dict(files=0, rp=0, rl=0, xp=0, xl=0) for u in units}
repo_files = 0
for key, paths in links.items():
    st = meta[key]
    physical, logical = st.st_blocks * 512, st.st_size
    check(len(paths) == st.st_nlink, f"every link of {paths[0]} is on the fake root")
    owners = set()
    outside = False
    for p in paths:
        u = unit_of(p)
        if u:
            expected[u]["files"] += 1
            owners.add(u)
        elif within(p, REPO):
            repo_files += 1
        else:
            outside = True
    for u in owners:
        expected[u]["rp"] += physical
        expected[u]["rl"] += logical
    if len(owners) == 1 and not outside:
        u = owners.pop()
        expected[u]["xp"] += physical
        expected[u]["xl"] += logical

doc = json.load(open(f"{WORK}/json.out"))
got = {u["path"]: u for u in doc["units"]}
check(set(got) == set(units), f"units {sorted(got)} == {sorted(units)}")
for path, kind in units.items():
    u = got.get(path)
    if not u:
        continue
    e = expected[path]
    check(u["kind"] == kind, f"{path}: kind {u['kind']}")
    figures = (u["files"], u["referenced_physical"], u["referenced_logical"],
               u["exclusive_physical"], u["exclusive_logical"])
    check(figures == (e["files"], e["rp"], e["rl"], e["xp"], e["xl"]),
          f"{path}: {figures} == {tuple(e.values())}")
    check(u["backup"] == path.endswith(".bak"), f"{path}: backup mark")
    check(u["in_use"] == (path.endswith("/" + D1)), f"{path}: in use {u['in_use']} (fake root)")
    check(list(u) == ["kind", "path", "in_use", "backup", "files", "referenced_physical",
                      "referenced_logical", "exclusive_physical", "exclusive_logical"],
          f"{path}: member order")
order = [(-u["exclusive_physical"], u["path"]) for u in doc["units"]]
check(order == sorted(order), "units sorted by exclusive physical, then path")
check(doc["repository"] == {"path": REPO, "files": repo_files}, f"repository {doc['repository']}")

# Figures that show the test is about something: the old deployment frees
# what the new commit changed or removed, and a link under /home keeps a file.
old = [p for p, k in units.items() if k == "system_deployment" and not p.endswith(CURRENT)]
check(len(old) == 1 and expected[old[0]]["xp"] >= 370000, f"old deployment exclusive {old}")
check(expected[f"/persistent/ostree/data/{D1}"]["xp"] < expected[f"/persistent/ostree/data/{D1}"]["rp"],
      "a link under /home is not exclusive")

booted = json.load(open(f"{WORK}/booted.out"))
for u in booted["units"]:
    mine = got.get(u["path"], {})
    check(u["in_use"] == u["path"].endswith("/" + CURRENT), f"booted: {u['path']} in use {u['in_use']}")
    check({k: v for k, v in u.items() if k != "in_use"} == {k: v for k, v in mine.items() if k != "in_use"},
          f"booted: {u['path']} has the same figures")


def format_bytes(n):
    if n < 1024:
        return f"{n} B"
    value, units_ = n * 0.0009765625, ["KiB", "MiB", "GiB", "TiB", "PiB"]
    i = 0
    while value >= 1024.0 and i < 4:
        value *= 0.0009765625
        i += 1
    return f"{value:.2f} {units_[i]}"


en = open(f"{WORK}/en.out").read()
zh = open(f"{WORK}/zh.out").read()
lines = [l for l in en.splitlines() if l.startswith("- ") and "/" in l.split(":")[0]]
for line, u in zip(lines, doc["units"]):
    check(u["path"] in line and f"exclusive {format_bytes(u['exclusive_physical'])}, "
          f"referenced {format_bytes(u['referenced_physical'])}, {u['files']} files" in line,
          f"English line {line!r} for {u['path']}")
check(len(lines) == len(doc["units"]) + 1, "one English line per unit, and the repository")
check(f"- ostree repository {REPO}: {repo_files} files" in en, "English repository line")
check(any(l.startswith("- layer [backup] /persistent/overlay/data/layer-1.bak:") for l in lines),
      "backup mark in English")
check(f"- data deployment [in use] /persistent/ostree/data/{D1}:" in en, "in-use mark in English")
check(f"Removing every unit not in use would free " in en, "English total line")
booted_in_use = {u["path"] for u in doc["units"] if u["in_use"]}
removable_fake = 0
for key, paths in links.items():
    owners = {unit_of(p) for p in paths if unit_of(p)}
    rest = [p for p in paths if not unit_of(p) and not within(p, REPO)]
    if owners and not rest and not owners & booted_in_use:
        removable_fake += meta[key].st_blocks * 512
check(f"Removing every unit not in use would free {format_bytes(removable_fake)}.\n" in en,
      f"English total {format_bytes(removable_fake)}")
check(f"删除所有未在使用的单元共可释放 {format_bytes(removable_fake)}。\n" in zh, "Chinese total line")
check(f"- 数据部署 [使用中] /persistent/ostree/data/{D1}：" in zh, "in-use mark in Chinese")
check(open(f"{WORK}/file.txt").read() == en, "-o writes the same text as standard output")
for text in (en, zh):
    check(not any(w in text for w in ("rm -", "undeploy", "prune")), "no deleting command named")
check(open(f"{WORK}/badlang.status").read().strip() == "1"
      and open(f"{WORK}/badlang.err").read() == "Error: unsupported report language: xx\n",
      "unsupported --lang exits 1")
check(open(f"{WORK}/usage.status").read().strip() == "2", "an unknown option exits 2")
print(f"units {len(units)}, repository files {repo_files}, removable (fake root) {removable_fake}")
for u in doc["units"]:
    print(f"  {u['kind']:18} {u['path'][-40:]:40} excl {u['exclusive_physical']:>8} "
          f"ref {u['referenced_physical']:>8} files {u['files']}")
finish()
PYTHON
cat "$FAKE_WORK/en.out"
