#!/usr/bin/env bash
# `reclaim` against what a hostile or odd system puts in its way, on ext4
# images laid out as an ostree sysroot (three deployments named after real
# commits, boot loader entries leading through /ostree/boot.1 links) and a
# /persistent with a data deployment and a layer:
#   - an extra boot loader entry "version 99" whose ostree= path leads
#     nowhere: the real next boot's deployment stays the next boot and out of
#     the total, and a warning names the entry;
#   - the real next boot's entry padded past 64 KiB, or a FIFO at an entry
#     name: no deployment is taken for the next boot, none not in use is
#     counted, and a warning names the entry; a FIFO never hangs the run;
#   - a FIFO at a commit object path: the run ends, the version is missing
#     and a warning says why;
#   - a 20 MB file linked from a home and into a user-writable directory of
#     the data deployment, moved back and forth by that user (uid 1000) while
#     reclaim runs: never exclusive, in any of a bounded number of runs.
# Every run is under `timeout`, so a hang fails the test.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
command -v ostree >/dev/null || fail "ostree is required (scripts/setup.sh --tests installs it)"
command -v setpriv >/dev/null || fail "setpriv is required (util-linux)"
make_fake_root

R=$FAKE_ROOT
S=$R/sysroot
P=$R/persistent
RACE_RUNS=${KORU_RECLAIM_RACE_RUNS:-30}
HELPER_PID=
cleanup() {
  if [[ -n $HELPER_PID ]]; then
    kill "$HELPER_PID" 2>/dev/null || true
    wait "$HELPER_PID" 2>/dev/null || true
  fi
  _fake_system_cleanup
}
trap cleanup EXIT
trap 'echo "FAIL: command failed at line $LINENO" >&2' ERR

put() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/urandom >"$1"
}

mount_ext4_image "$S" 64
mount_ext4_image "$P" 96 -N 65536

# Three commits, each deployed as a directory named after it with distinct
# contents, and the boot loader entries ostree would write for them.
REPO=$S/ostree/repo
DEPLOY=$S/ostree/deploy/zenlar/deploy
ENTRIES=$S/boot/loader/entries
mkdir -p "$DEPLOY" "$ENTRIES" "$S/ostree/boot.1.1/zenlar/k"
ostree --repo="$REPO" init --mode=bare >/dev/null
declare -A COMMIT
for version in 1 2 3; do
  tree=$FAKE_WORK/tree$version
  put "$tree/usr/lib/f$version" $((version * 100000))
  COMMIT[$version]=$(ostree --repo="$REPO" commit -b zenlar/stable --tree=dir="$tree" -s "c$version" \
    --add-metadata-string=version=25.$version)
  cp -a "$tree" "$DEPLOY/${COMMIT[$version]}.0"
  : >"$DEPLOY/${COMMIT[$version]}.0.origin"
  ln -s "../../../deploy/zenlar/deploy/${COMMIT[$version]}.0" "$S/ostree/boot.1.1/zenlar/k/$version"
  printf 'title Zenlar 25.%s\nversion %s\noptions root=LABEL=x ostree=/ostree/boot.1/zenlar/k/%s\n' \
    "$version" "$version" "$version" >"$ENTRIES/ostree-$version-zenlar.conf"
done
ln -s boot.1.1 "$S/ostree/boot.1"

# A data deployment with a directory its user writes, and a layer.
DATA=$P/ostree/data/$(printf 'd%.0s' {1..64}).0
put "$DATA/checkout/usr/lib/own" 50000
put "$P/overlay/data/layer-1/etc/conf" 10000
mkdir -p "$DATA/checkout/var/w/a/big" "$DATA/checkout/var/w/z/big" "$P/home/alice"
# Each side has a directory of many entries, so the walk spends a while
# between meeting the two sides.
for side in a z; do
  (cd "$DATA/checkout/var/w/$side/big" && seq 1 15000 | xargs touch)
done
put "$DATA/checkout/var/w/a/f" 20000000
ln "$DATA/checkout/var/w/a/f" "$P/home/alice/keep"
chown -R 1000:1000 "$DATA/checkout/var/w" "$P/home/alice"

# Runs reclaim for JSON and for English text; records the statuses (124: it hung).
reclaim() {
  local name=$1 status=0 text_status=0
  timeout 20 chroot "$R" /koru/koru-scanner reclaim --json >"$FAKE_WORK/$name.json" \
    2>"$FAKE_WORK/$name.err" || status=$?
  timeout 20 chroot "$R" /koru/koru-scanner reclaim --lang en >"$FAKE_WORK/$name.txt" \
    2>/dev/null || text_status=$?
  echo "$status $text_status" >"$FAKE_WORK/$name.status"
}

reclaim base

ENTRY3=$ENTRIES/ostree-3-zenlar.conf
cp "$ENTRY3" "$FAKE_WORK/entry3"
printf 'title Zenlar 99\nversion 99\noptions ostree=/ostree/boot.1/zenlar/nowhere/0\n' \
  >"$ENTRIES/ostree-99-zenlar.conf"
reclaim nowhere
rm "$ENTRIES/ostree-99-zenlar.conf"

{
  cat "$FAKE_WORK/entry3"
  head -c 70000 /dev/zero | tr '\0' '#'
  echo
} >"$ENTRY3"
reclaim padded
cp "$FAKE_WORK/entry3" "$ENTRY3"

mkfifo "$ENTRIES/ostree-9-zenlar.conf"
reclaim fifo_entry
rm "$ENTRIES/ostree-9-zenlar.conf"

C3=${COMMIT[3]}
OBJECT=$REPO/objects/${C3:0:2}/${C3:2}.commit
mv "$OBJECT" "$FAKE_WORK/commit3"
mkfifo "$OBJECT"
reclaim fifo_commit
rm "$OBJECT"
mv "$FAKE_WORK/commit3" "$OBJECT"

# The user moves the linked file between its two directories, pausing past
# a coarse clock tick after each move, while reclaim runs again and again.
chroot "$R" setpriv --reuid 1000 --regid 1000 --clear-groups /bin/sh -c '
  cd /persistent/ostree/data/*/checkout/var/w
  : >/persistent/home/alice/moving
  while :; do mv a/f z/f; sleep 0.005; mv z/f a/f; sleep 0.005; done' &
HELPER_PID=$!
until [[ -e $P/home/alice/moving ]]; do
  kill -0 "$HELPER_PID" 2>/dev/null || fail "the moving helper stopped"
  sleep 0.01
done
for i in $(seq 1 "$RACE_RUNS"); do
  status=0
  timeout 60 chroot "$R" /koru/koru-scanner reclaim --json >"$FAKE_WORK/race$i.json" \
    2>"$FAKE_WORK/race$i.err" || status=$?
  [[ $status -eq 0 ]] || fail "race run $i exited $status: $(cat "$FAKE_WORK/race$i.err")"
done
kill "$HELPER_PID"
wait "$HELPER_PID" 2>/dev/null || true
HELPER_PID=

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" "$RACE_RUNS" \
  "${COMMIT[1]}" "${COMMIT[2]}" "${COMMIT[3]}" "$(basename "$DATA")" <<'PYTHON'
import json, sys
from checks import check, finish

WORK, RUNS, C1, C2, C3, DATA = sys.argv[1], int(sys.argv[2]), *sys.argv[3:7]
DEPLOY = "/sysroot/ostree/deploy/zenlar/deploy/"
ENTRIES = "/sysroot/boot/loader/entries/"
OLD, MID, NEW = (DEPLOY + c + ".0" for c in (C1, C2, C3))
D = "/persistent/ostree/data/" + DATA
LAYER = "/persistent/overlay/data/layer-1"


def load(name):
    try:
        doc = json.load(open(f"{WORK}/{name}.json"))
    except ValueError:
        doc = {}
    doc.setdefault("warnings", None)
    doc.setdefault("total", {})
    return doc, {u["path"]: u for u in doc.get("units", [])}


def status(name):
    return open(f"{WORK}/{name}.status").read().strip().replace("0 0", "0")


def roles(units):
    return {p: (u["deployment"].get("next_boot"), u["deployment"].get("rollback"))
            for p, u in units.items() if u["kind"] == "system_deployment"}


def excl(units, *paths):
    return sum(units.get(p, {}).get("exclusive_physical", 0) for p in paths)


# --- a clean menu ----------------------------------------------------------------------
base, units = load("base")
check(status("base") == "0", "base: exit 0")
check(roles(units) == {NEW: (True, False), MID: (False, True), OLD: (False, False)},
      f"base: roles {roles(units)}")
check(base["warnings"] == [] and open(f"{WORK}/base.err").read() == "", "base: no warnings")
check(base["total"].get("exclusive_physical") == excl(units, MID, OLD, D, LAYER)
      and base["total"].get("leaves_out_next_boot") is True
      and base["total"].get("leaves_out_unknown_roles") is False,
      f"base: total {base['total']}")
check(units[NEW]["deployment"]["version"] == "25.3", "base: versions from the commits")
check(units[D]["exclusive_logical"] < 20000000 <= units[D]["referenced_logical"],
      f"base: the file linked from a home is not exclusive {units[D]}")

# --- an extra entry that leads nowhere -------------------------------------------------
doc, got = load("nowhere")
check(status("nowhere") == "0", "nowhere: exit 0")
check(roles(got) == roles(units), f"nowhere: the real next boot stays the next boot {roles(got)}")
check(doc["total"] == base["total"], f"nowhere: total {doc['total']} == {base['total']}")
warning = (f"{ENTRIES}ostree-99-zenlar.conf: boot loader entry ignored: its ostree= argument "
           "/ostree/boot.1/zenlar/nowhere/0 leads to no deployment")
check(doc["warnings"] == [{"code": "boot_entry_unmatched", "message": warning}],
      f"nowhere: JSON warnings {doc['warnings']}")
check(open(f"{WORK}/nowhere.err").read() == f"Warning: {warning}\n", "nowhere: standard error")

# --- an entry that cannot be read: too large, or a FIFO --------------------------------
for name, entry, why in (("padded", "ostree-3-zenlar.conf", "larger than 65536 bytes"),
                         ("fifo_entry", "ostree-9-zenlar.conf", "not a regular file")):
    doc, got = load(name)
    check(status(name) == "0", f"{name}: exit 0, no hang (status {status(name)})")
    check(roles(got) == {NEW: (None, None), MID: (None, None), OLD: (None, None)},
          f"{name}: no deployment taken for the next boot {roles(got)}")
    check(doc["total"].get("exclusive_physical") == excl(got, D, LAYER)
          and doc["total"].get("leaves_out_unknown_roles") is True
          and doc["total"].get("leaves_out_next_boot") is False,
          f"{name}: no deployment counted {doc['total']}")
    warning = (f"{ENTRIES}{entry}: boot loader entry not read ({why}); which deployment boots "
               "next is unknown")
    check(doc["warnings"] == [{"code": "boot_entry_unreadable", "message": warning}],
          f"{name}: JSON warnings {doc['warnings']}")
    check(open(f"{WORK}/{name}.err").read() == f"Warning: {warning}\n", f"{name}: standard error")
    text = open(f"{WORK}/{name}.txt").read()
    check(f"- system deployment [next boot: unknown] {NEW} (version 25.3):" in text
          and "System deployments not in use are left out of this total: the boot loader entries "
          "could not all be read, so any of them may be the next boot's.\n" in text,
          f"{name}: the text says so")

# --- a FIFO at a commit object path ----------------------------------------------------
doc, got = load("fifo_commit")
check(status("fifo_commit") == "0", f"fifo_commit: exit 0, no hang (status {status('fifo_commit')})")
check(NEW in got and got[NEW]["deployment"]["version"] is None
      and got[MID]["deployment"]["version"] == "25.2",
      "fifo_commit: only that version is missing")
check(roles(got) == roles(units) and doc["total"] == base["total"], "fifo_commit: roles and total")
warning = f"{NEW}: the version of commit {C3} cannot be read: not a regular file"
check(doc["warnings"] == [{"code": "commit_unreadable", "message": warning}],
      f"fifo_commit: JSON warnings {doc['warnings']}")
check(open(f"{WORK}/fifo_commit.err").read() == f"Warning: {warning}\n", "fifo_commit: standard error")

# --- the linked file moved under the walk ----------------------------------------------
seen = []
for i in range(1, RUNS + 1):
    doc, got = load(f"race{i}")
    d = got[D]
    seen.append(d["files"] > units[D]["files"])
    check(d["exclusive_logical"] < 20000000, f"race {i}: the moved file is exclusive {d}")
    check(doc["total"]["exclusive_logical"] < 20000000, f"race {i}: total {doc['total']}")
print(f"race runs {RUNS}; runs in which the file was met on both sides: {sum(seen)}")
finish()
PYTHON
