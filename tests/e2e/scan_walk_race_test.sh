#!/usr/bin/env bash
# The walk cannot be led out of its tree by a racing user. While scans run
# back to back with their default options, one process keeps exchanging a
# directory inside the scanned tree with a symbolic link to a directory
# outside it (atomically, by RENAME_EXCHANGE, and with a window in between),
# and moves directories between parents inside the tree and out of it and
# back. Every file inside is 4096 bytes long; every file outside is 1 byte
# long, so any outside file counted shows in the logical total. A second
# phase creates and deletes files and directories continuously under the scan.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

# /persistent is a plain directory of the root tmpfs here, so a directory can
# be moved between the scanned tree and the outside one.
R=$FAKE_ROOT
MIN_SWAPS=${KORU_RACE_MIN_SWAPS:-1000}
MIN_SCANS=${KORU_RACE_MIN_SCANS:-25}

PYTHONDONTWRITEBYTECODE=1 python3 - "$R" <<'PYTHON'
import os, sys
root = sys.argv[1]
def files(directory, count, size):
    os.makedirs(directory, exist_ok=True)
    for i in range(count):
        with open(os.path.join(directory, f"f{i}"), "wb") as out:
            out.write(b"i" * size if size == 4096 else b"o" * size)
race = os.path.join(root, "persistent/race")
for i in range(8):
    files(f"{race}/p{i % 2}/m{i}/d", 20, 4096)
files(f"{race}/a/swap", 200, 4096)
files(f"{race}/a/swap/sub", 50, 4096)
files(f"{race}/b/deep/er/still", 30, 4096)
files(f"{race}/churn", 0, 4096)
files(f"{root}/outside", 100, 1)
files(f"{root}/outside/nested", 100, 1)
os.makedirs(f"{root}/outside/parked")
os.symlink("/outside", f"{race}/a/swap_link")
os.symlink("../../../outside", f"{race}/b/rel_link")
PYTHON
INSIDE_FILES=$(find "$R/persistent" -type f | wc -l)
INSIDE_BYTES=$((INSIDE_FILES * 4096))

# The attacker: runs until the stop file appears, then writes its counts.
attacker() {
  PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$1" <<'PYTHON'
import ctypes, errno, os, sys, time
root, mode = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
RENAME_EXCHANGE = 2
AT_FDCWD = -100
def exchange(a, b):
    if libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")
race = f"{root}/persistent/race"
stop = f"{root}/stop"
swaps = moves = churned = 0
step = 0
while not os.path.exists(stop):
    step += 1
    if mode == "swap":
        # The directory and the link change places in one step.
        exchange(f"{race}/a/swap", f"{race}/a/swap_link")
        swaps += 1
        # The directory leaves, a link to the outside takes its name for a
        # moment, then the directory comes back.
        os.rename(f"{race}/b/deep", f"{race}/b/deep.away")
        os.symlink("/outside", f"{race}/b/deep")
        time.sleep(0.0002)
        os.unlink(f"{race}/b/deep")
        os.rename(f"{race}/b/deep.away", f"{race}/b/deep")
        swaps += 1
        # Directories move between parents inside the tree, and one leaves
        # the tree for the outside and comes back.
        m = f"m{step % 8}"
        for parent in ("p0", "p1"):
            if os.path.isdir(f"{race}/{parent}/{m}"):
                other = "p1" if parent == "p0" else "p0"
                os.rename(f"{race}/{parent}/{m}", f"{race}/{other}/{m}")
                moves += 1
                if step % 4 == 0:
                    os.rename(f"{race}/{other}/{m}", f"{root}/outside/parked/{m}")
                    time.sleep(0.0002)
                    os.rename(f"{root}/outside/parked/{m}", f"{race}/{other}/{m}")
                    moves += 2
                break
        time.sleep(0.0003)
    else:
        # Files and directories appear and vanish under the scan.
        d = f"{race}/churn/c{step % 16}"
        if os.path.isdir(d):
            for name in os.listdir(d):
                os.unlink(f"{d}/{name}")
            os.rmdir(d)
        else:
            os.mkdir(d)
            for i in range(8):
                with open(f"{d}/f{i}", "wb") as out:
                    out.write(b"c" * 4096)
                churned += 1
    if step % 50 == 0:
        with open(f"{root}/attacker-{mode}.progress.new", "w") as out:
            out.write(f"{swaps if mode == 'swap' else churned}\n")
        os.rename(f"{root}/attacker-{mode}.progress.new", f"{root}/attacker-{mode}.progress")
with open(f"{root}/attacker-{mode}.counts", "w") as out:
    out.write(f"{swaps} {moves} {churned}\n")
PYTHON
}

# Runs scans back to back until at least MIN_SCANS scans have run and the
# attacker has made at least MIN_CHANGES swaps or created files.
run_phase() {
  local mode=$1 min_scans=$2 min_changes=$3 scans=0 status
  rm -f "$R/stop" "$R/attacker-$mode.counts"
  echo 0 >"$R/attacker-$mode.progress"
  mkdir -p "$FAKE_WORK/$mode"
  attacker "$mode" &
  local attacker_pid=$!
  while ((scans < min_scans)) || (($(cat "$R/attacker-$mode.progress") < min_changes)); do
    scans=$((scans + 1))
    status=0
    timeout 100 chroot "$R" /usr/bin/env PROGRESS=false /koru/koru-scanner scan \
      >"$FAKE_WORK/$mode/$scans.json" 2>"$FAKE_WORK/$mode/$scans.err" || status=$?
    if [[ $status -ne 0 ]]; then
      touch "$R/stop"
      fail "$mode scan $scans exited $status: $(cat "$FAKE_WORK/$mode/$scans.err")"
    fi
  done
  touch "$R/stop"
  wait "$attacker_pid" || fail "the $mode attacker failed"
}

run_phase swap "$MIN_SCANS" "$MIN_SWAPS"
run_phase churn 10 2000

# Two chains of single-child directories, each moved onto the other's bottom
# and back while scans run: a directory that a rename brings back under the
# walk is not walked again, so each scan meets each chain's one file at most
# once and ends however long the moves go on.
PYTHONDONTWRITEBYTECODE=1 python3 - "$R/persistent/chains" <<'PYTHON'
import os, sys
root = sys.argv[1]
for name in ("a", "b"):
    os.makedirs(f"{root}/{name}")
    fd = os.open(f"{root}/{name}", os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(1500):
        os.mkdir("d", dir_fd=fd)
        next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = next_fd
    os.close(os.open(f"file-{name}", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.close(fd)
PYTHON
chains_attacker() {
  PYTHONDONTWRITEBYTECODE=1 python3 - "$R" <<'PYTHON'
import os, sys
root = sys.argv[1]
chains = f"{root}/persistent/chains"
stop = f"{root}/stop"
def bottom(name):
    fd = os.open(f"{chains}/{name}", os.O_RDONLY | os.O_DIRECTORY)
    while True:
        try:
            next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        except FileNotFoundError:
            return fd
        os.close(fd)
        fd = next_fd
bottoms = {name: bottom(name) for name in ("a", "b")}
chains_fd = os.open(chains, os.O_RDONLY | os.O_DIRECTORY)
moves = 0
while not os.path.exists(stop):
    for name, other in (("a", "b"), ("b", "a")):
        # The whole chain onto the other's bottom, and back.
        os.rename(name, "moved", src_dir_fd=chains_fd, dst_dir_fd=bottoms[other])
        os.rename("moved", name, src_dir_fd=bottoms[other], dst_dir_fd=chains_fd)
        moves += 2
with open(f"{root}/attacker-chains.counts", "w") as out:
    out.write(f"{moves}\n")
PYTHON
}
# Only the chains are scanned in this phase.
mv "$R/persistent/race" "$R/race-parked"
rm -f "$R/stop"
mkdir -p "$FAKE_WORK/chains"
chains_attacker &
chains_pid=$!
for scan in $(seq 30); do
  for workers in 1 8; do
    status=0
    timeout 100 chroot "$R" /usr/bin/env PROGRESS=false /koru/koru-scanner scan --workers "$workers" \
      >"$FAKE_WORK/chains/$scan-$workers.json" 2>"$FAKE_WORK/chains/$scan-$workers.err" || status=$?
    if [[ $status -ne 0 ]]; then
      touch "$R/stop"
      fail "chains scan $scan with $workers workers exited $status: $(head -c 300 "$FAKE_WORK/chains/$scan-$workers.err")"
    fi
  done
done
touch "$R/stop"
wait "$chains_pid" || fail "the chains attacker failed"
PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK/chains" "$R" <<'PYTHON'
import glob, json, sys
from checks import check, finish
work, root = sys.argv[1], sys.argv[2]
moves = int(open(f"{root}/attacker-chains.counts").read())
most = 0
for path in sorted(glob.glob(f"{work}/*.json")):
    files = json.load(open(path))["meta"]["scanned_files"]
    most = max(most, files)
    # The race tree's files, the chains' two, nothing met twice in a chain.
    check(files <= 2, f"{path}: the chains' files met {files} times")
check(moves >= 1000, f"only {moves} moves of the chains")
print(f"chains: {moves} moves, at most {most} files met in a scan")
finish()
PYTHON
rm -rf "$R/persistent/chains"
mv "$R/race-parked" "$R/persistent/race"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" "$R" "$INSIDE_FILES" <<'PYTHON'
import glob, json, os, sys
from checks import check, finish
work, root, inside_files = sys.argv[1], sys.argv[2], int(sys.argv[3])

def documents(mode):
    paths = sorted(glob.glob(f"{work}/{mode}/*.json"), key=lambda p: int(os.path.basename(p)[:-5]))
    for path in paths:
        with open(path) as text:
            yield os.path.basename(path), json.load(text)

swaps, moves, _ = map(int, open(f"{root}/attacker-swap.counts").read().split())
_, _, churned = map(int, open(f"{root}/attacker-churn.counts").read().split())
escapes = 0
scans = 0
for name, doc in documents("swap"):
    scans += 1
    logical = sum(c["logical_bytes"] for c in doc["categories"])
    files = doc["meta"]["scanned_files"]
    # Inside files are 4096 bytes and outside ones 1 byte: a remainder is an
    # outside file counted.
    if logical % 4096 != 0:
        escapes += 1
    check(logical % 4096 == 0, f"swap {name}: {logical % 4096} bytes from outside counted")
    # A directory moved during the scan may be met twice; `scanned_files`
    # counts such repeats, but no file's bytes may be charged twice.
    check(logical <= inside_files * 4096,
          f"swap {name}: {logical} bytes charged ({files} files met); the tree holds {inside_files} files")
    check(doc["meta"]["scan_roots"] == ["/persistent/race"], f"swap {name}: roots {doc['meta']['scan_roots']}")
churn_scans = 0
for name, doc in documents("churn"):
    churn_scans += 1
    logical = sum(c["logical_bytes"] for c in doc["categories"])
    files = doc["meta"]["scanned_files"]
    # A file may be met before its bytes are written, never with more.
    check(logical <= files * 4096, f"churn {name}: {files} files, {logical} bytes")
    # Never more than every file that existed at some point of the phase.
    check(files <= inside_files + churned, f"churn {name}: {files} files of at most {inside_files + churned}")
check(swaps >= 1000, f"only {swaps} swaps")
check(churned >= 2000, f"only {churned} files created under the scans")
print(f"swap phase: {scans} scans, {swaps} swaps, {moves} moves, {escapes} escapes; "
      f"churn phase: {churn_scans} scans, {churned} files created")
finish()
PYTHON
