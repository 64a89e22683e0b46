#!/usr/bin/env bash
# Measures a full scan, with one walking thread and with two, against a
# bare-syscall walker and GNU du on a generated tree of FILES regular files in
# DIRS directories (defaults 500000 and 25000): warm cache on a tmpfs, median
# of RUNS runs of each command taken in turn (default 5); then cold cache on an
# ext4 image of the same tree (the page cache dropped before each run, COLD_RUNS
# runs, default 3); then one directory of EDGE_FILES files (default 200000), so
# that a step growing with the square of a directory's size would show. Run as
# root: the trees live in a private mount namespace and are bind-mounted over
# /home there, so the host's file systems are never touched.
#
# The "roots" case then times scans whose /persistent holds N empty files,
# each of them a scan root of its own, for every N in ROOT_COUNTS (default
# 5000 10000 20000 40000 80000), median of ROOT_RUNS runs (default 3); the
# scan runs chrooted into a fake root on a tmpfs in the same namespace.
# The "shapes" case times scans, with one thread and two, of SHAPE_FILES
# names (default 500000) in the layouts that keep files for the first-met
# rule: every file with two links; /home on an overlay; an ostree-shaped
# tree (a deployment hard-linked to a repository, bound in place of /home);
# and a million directories of one file each; with the peak resident memory
# against 8 MiB + 24 bytes per name.
# The "tree" case also times, warm, `scan --tree` and `scan --export` with two
# threads against the plain scan with two.
# The "gap" case times `scan --explain-gap` with half of a tree of FILES
# files outside the roots against a plain scan of the whole tree under a
# root, both with two threads, and the /proc pass with 2000 processes
# holding 200,000 descriptors of a deleted file.
# The "exports" case measures the peak resident memory of `scan --export`
# against the plain scan, with one thread and six, for one directory of
# EXPORT_FILES files (default 1000000) and for ten nested directories of a
# fifth as many each: the export may add 1 MiB per thread and 8 bytes per
# directory.
# The "hostile" case times scans of the trees of tests/e2e/lib/hostile_shapes.py
# named in HOSTILE_SHAPES (SHAPE:DEPTH, default spine at depths 1000, 4000
# and 16000) with each thread count of HOSTILE_WORKERS (default 1 2 6 15),
# median of HOSTILE_RUNS runs (default 3), against a scan of an empty
# /persistent, in a fake root as the end-to-end tests make it: the time per
# directory must not grow with the depth at any thread count.
# CASES picks the cases (default "tree roots shapes gap exports"; "hostile"
# runs only when named).
#
#   bench/run.sh [BUILD_DIR]       (default build/bench, a Release build)
#
# KORU_SCANNER, when set, names the scanner binary to measure instead of the
# one built in BUILD_DIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=$(realpath -m "${1:-$source_dir/build/bench}")
FILES=${FILES:-500000}
DIRS=${DIRS:-25000}
RUNS=${RUNS:-5}
COLD_RUNS=${COLD_RUNS:-3}
EDGE_FILES=${EDGE_FILES:-200000}
CASES=${CASES:-tree roots shapes gap exports}
EXPORT_FILES=${EXPORT_FILES:-1000000}
SHAPE_FILES=${SHAPE_FILES:-500000}
ROOT_COUNTS=${ROOT_COUNTS:-5000 10000 20000 40000 80000}
ROOT_RUNS=${ROOT_RUNS:-3}
HOSTILE_SHAPES=${HOSTILE_SHAPES:-spine:1000 spine:4000 spine:16000}
HOSTILE_WORKERS=${HOSTILE_WORKERS:-1 2 6 15}
HOSTILE_RUNS=${HOSTILE_RUNS:-3}

if [[ -z "${KORU_BENCH_IN_NAMESPACE:-}" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "bench/run.sh must run as root" >&2; exit 1; }
  [[ -x /usr/bin/time ]] || { echo "GNU time is missing: apt-get install -y time" >&2; exit 1; }
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKORU_BUILD_TESTS=OFF -DKORU_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build_dir" --target koru-scanner baseline_walker >/dev/null
  exec env KORU_BENCH_IN_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$build_dir"
fi

work=$(mktemp -d /tmp/koru-bench.XXXXXX)
cleanup() {
  umount -l /home 2>/dev/null || true
  umount -l "$work/tree" 2>/dev/null || true
  umount -l "$work/empty" 2>/dev/null || true
  umount -l "$work/cold" 2>/dev/null || true
  umount -l "$work/edge" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tree" "$work/empty" "$work/cold" "$work/edge"
mount -t tmpfs -o size=4g,nr_inodes=2000000 koru-bench "$work/tree"
mount -t tmpfs koru-bench-empty "$work/empty"
scanner=${KORU_SCANNER:-$build_dir/koru-scanner}

if [[ " $CASES " == *" roots "* ]]; then
  # A subshell, so that the fake root is torn down when it ends.
  (
    export KORU_SCANNER=$scanner
    # shellcheck source=../tests/e2e/lib/fake_system.sh
    source "$source_dir/tests/e2e/lib/fake_system.sh"
    make_fake_root
    printf '%-10s%9s%9s%9s%14s\n' roots 'wall s' 'user s' 'sys s' 'peak RSS MiB'
    for count in $ROOT_COUNTS; do
      rm -rf "$FAKE_ROOT/persistent"
      mkdir -p "$FAKE_ROOT/persistent"
      python3 -c '
import os, sys
for i in range(int(sys.argv[2])):
    os.close(os.open(os.path.join(sys.argv[1], f"r{i:07d}"), os.O_WRONLY | os.O_CREAT, 0o644))' \
        "$FAKE_ROOT/persistent" "$count"
      roots=$(in_fake_root env PROGRESS=false PRETTY=false /koru/koru-scanner scan |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["meta"]["scanned_roots"])')
      [[ $roots -eq $count ]] || fail "expected $count scan roots, the scan had $roots"
      : >"$work/root-rows"
      for _ in $(seq "$ROOT_RUNS"); do
        /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
          chroot "$FAKE_ROOT" env PROGRESS=false /koru/koru-scanner scan >/dev/null
        cat "$work/time" >>"$work/root-rows"
      done
      python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
wall, user, system, rss = (statistics.median(column) for column in zip(*rows))
print(f"{sys.argv[1]:<10}{wall:>9.2f}{user:>9.2f}{system:>9.2f}{rss / 1024:>14.1f}")' "$count" <"$work/root-rows"
    done
  )
fi
if [[ " $CASES " == *" shapes "* ]]; then
  (
    shapes=$work/shapes
    mkdir -p "$shapes"
    mount -t tmpfs -o size=3g,nr_inodes=0 koru-bench-shapes "$shapes"
    printf '%-22s%9s%9s%9s%14s%14s\n' shape workers 'wall s' 'sys s' 'peak RSS MiB' 'budget MiB'
    for shape in two-links overlay ostree dirs; do
      rm -rf "${shapes:?}"/*
      mkdir -p "$shapes/lower" "$shapes/upper" "$shapes/work"
      python3 - "$shapes/lower" "$shape" "$SHAPE_FILES" <<'PYTHON'
import os, sys
top, shape, names = sys.argv[1], sys.argv[2], int(sys.argv[3])
def make(path):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))
if shape == "dirs":
    for i in range(names):
        os.mkdir(f"{top}/d{i:07d}")
        make(f"{top}/d{i:07d}/f")
elif shape in ("two-links", "ostree"):
    # Half the names are the files, half their second links.
    first, second = (f"{top}/a", f"{top}/b") if shape == "two-links" else \
        (f"{top}/ostree/repo/objects", f"{top}/ostree/deploy/zenlar/deploy/0")
    for i in range(names // 2):
        d = i // 1000
        if i % 1000 == 0:
            os.makedirs(f"{first}/{d:04d}")
            os.makedirs(f"{second}/{d:04d}")
        make(f"{first}/{d:04d}/f{i}")
        os.link(f"{first}/{d:04d}/f{i}", f"{second}/{d:04d}/f{i}")
else:
    for i in range(names):
        d = i // 1000
        if i % 1000 == 0:
            os.makedirs(f"{top}/{d:04d}")
        make(f"{top}/{d:04d}/f{i}")
PYTHON
      case $shape in
        overlay)
          mount -t overlay koru-bench-overlay \
            -o "lowerdir=$shapes/lower,upperdir=$shapes/upper,workdir=$shapes/work" /home ;;
        ostree) mount --bind "$shapes/lower/ostree/deploy/zenlar/deploy/0" /home ;;
        *) mount --bind "$shapes/lower" /home ;;
      esac
      for workers in 1 2; do
        : >"$work/shape-rows"
        for _ in $(seq "$ROOT_RUNS"); do
          /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
            env PROGRESS=false "$scanner" scan --workers "$workers" >/dev/null
          cat "$work/time" >>"$work/shape-rows"
        done
        python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[4]) if line.strip()]
wall, user, system, rss = (statistics.median(column) for column in zip(*rows))
# Names walked: both links of each file; the deployment half of the
# ostree tree; a directory and its file for each of the directories.
names = int(sys.argv[3]) * {"ostree": 0.5, "dirs": 2}.get(sys.argv[1], 1)
budget = (8 * 2**20 + 24 * names) / 2**20
print(f"{sys.argv[1]:<22}{sys.argv[2]:>9}{wall:>9.2f}{system:>9.2f}{rss / 1024:>14.1f}{budget:>14.1f}")' \
          "$shape" "$workers" "$SHAPE_FILES" "$work/shape-rows"
      done
      umount /home
    done
    umount -l "$shapes"
  )
fi
if [[ " $CASES " == *" hostile "* ]]; then
  (
    export KORU_SCANNER=$scanner
    # shellcheck source=../tests/e2e/lib/fake_system.sh
    source "$source_dir/tests/e2e/lib/fake_system.sh"
    make_fake_root
    persistent=$FAKE_ROOT/persistent
    mkdir -p "$persistent"
    : >"$work/hostile-rows"
    # Every shape, and an empty /persistent for what the rest of the fake
    # root costs, on a tmpfs of its own.
    for entry in empty:0 $HOSTILE_SHAPES; do
      shape=${entry%%:*} depth=${entry##*:}
      mount -t tmpfs -o size=1g,nr_inodes=0 koru-bench-hostile "$persistent"
      directories=0
      if [[ $shape != empty ]]; then
        python3 "$source_dir/tests/e2e/lib/hostile_shapes.py" "$persistent/tree" "$shape" "$depth" \
          20261231 >/dev/null
        # The directories the walk enters: none more than 4096 levels below the root.
        directories=$(find "$persistent" -mindepth 1 -maxdepth 4096 -type d | wc -l)
      fi
      for workers in $HOSTILE_WORKERS; do
        in_fake_root env PROGRESS=false /koru/koru-scanner scan --workers "$workers" >/dev/null 2>&1 ||
          { echo "failed: $shape at depth $depth, $workers workers" >&2; exit 1; }
        for _ in $(seq "$HOSTILE_RUNS"); do
          start=$(date +%s%N)
          in_fake_root env PROGRESS=false /koru/koru-scanner scan --workers "$workers" >/dev/null 2>&1
          end=$(date +%s%N)
          echo "$shape $depth $directories $workers $(((end - start) / 1000000))" >>"$work/hostile-rows"
        done
      done
      umount "$persistent"
    done
    python3 - "$work/hostile-rows" <<'PYTHON'
import collections, statistics, sys
times = collections.defaultdict(list)
directories = {}
for line in open(sys.argv[1]):
    shape, depth, count, workers, elapsed = line.split()
    times[(shape, int(depth)), int(workers)].append(int(elapsed))
    directories[shape, int(depth)] = int(count)
workers = sorted({w for _, w in times})
print(f"{'shape':<18}{'depth':>7}{'dirs':>9}" + "".join(f"{f'w{w} ms':>10}" for w in workers) +
      "   (median wall; second line: us per directory walked beyond the empty root)")
empty = {w: statistics.median(times[("empty", 0), w]) for w in workers}
for key in directories:
    row = [statistics.median(times[key, w]) for w in workers]
    print(f"{key[0]:<18}{key[1]:>7}{directories[key]:>9}" + "".join(f"{t:>10.0f}" for t in row))
    if directories[key]:
        print(f"{'':<34}" + "".join(f"{(t - empty[w]) * 1000 / directories[key]:>10.2f}"
                                    for t, w in zip(row, workers)))
PYTHON
  )
fi
if [[ " $CASES " == *" gap "* ]]; then
  (
    export KORU_SCANNER=$scanner
    # shellcheck source=../tests/e2e/lib/fake_system.sh
    source "$source_dir/tests/e2e/lib/fake_system.sh"
    make_fake_root
    mount -o remount,size=4g,nr_inodes=2000000 "$FAKE_ROOT"
    # Half of the tree in each of two directories under /home, a scan root.
    python3 - "$FAKE_ROOT/home" "$FILES" "$DIRS" <<'PYTHON'
import os, random, sys
top, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261231)
for half in ("a", "b"):
    paths = [os.path.join(top, half)]
    os.makedirs(paths[0])
    for i in range(1, dirs // 2):
        path = os.path.join(paths[rng.randrange(len(paths))], f"d{i:05d}")
        os.mkdir(path)
        paths.append(path)
    for i in range(files // 2):
        path = os.path.join(paths[rng.randrange(len(paths))], f"f{i:06d}.dat")
        with open(path, "wb") as out:
            out.write(b"x" * rng.randrange(0, 4096))
PYTHON
    gap_rows() {
      local name=$1
      shift
      : >"$work/gap-$name"
      in_fake_root "$@" >/dev/null 2>&1 || true
      for _ in $(seq "$RUNS"); do
        /usr/bin/time -f "%e %U %S %M" -o "$work/time" chroot "$FAKE_ROOT" "$@" >/dev/null 2>&1 ||
          { echo "failed: $*" >&2; exit 1; }
        cat "$work/time" >>"$work/gap-$name"
      done
    }
    gap_rows plain env PROGRESS=false /koru/koru-scanner scan --workers 2
    # The second half moves outside the roots: the same tree, half of it
    # walked by the outside walk of --explain-gap.
    mkdir -p "$FAKE_ROOT/srv"
    mv "$FAKE_ROOT/home/b" "$FAKE_ROOT/srv/b"
    gap_rows explain env PROGRESS=false /koru/koru-scanner scan --workers 2 --explain-gap
    rm -rf "$FAKE_ROOT/home" "$FAKE_ROOT/srv"
    mkdir -p "$FAKE_ROOT/home"
    gap_rows empty env PROGRESS=false /koru/koru-scanner scan --workers 2 --explain-gap
    # 2000 processes holding 100 descriptors each of one deleted file.
    head -c 1048576 /dev/zero >"$FAKE_ROOT/held.bin"
    holders=()
    for _ in $(seq 2000); do
      bash -c 'for fd in $(seq 3 102); do eval "exec $fd<\"\$1\""; done; exec sleep 1000' _ \
        "$FAKE_ROOT/held.bin" &
      holders+=($!)
    done
    sleep 3
    rm "$FAKE_ROOT/held.bin"
    gap_rows processes env PROGRESS=false /koru/koru-scanner scan --workers 2 --explain-gap
    held_count=$(chroot "$FAKE_ROOT" env PROGRESS=false /koru/koru-scanner scan --explain-gap |
      python3 -c 'import json,sys; d=json.load(sys.stdin); print(sum(len(f["holders"]) for g in d["gap_explained"] for f in g["deleted_open"]["files"]))')
    kill "${holders[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    python3 - "$work" "$FILES" "$held_count" <<'PYTHON'
import statistics, sys
work, files, held = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def median(name):
    rows = [list(map(float, line.split())) for line in open(f"{work}/gap-{name}") if line.strip()]
    return [statistics.median(column) for column in zip(*rows)]
plain, explain, empty, processes = (median(n) for n in ("plain", "explain", "empty", "processes"))
print(f"{'gap case':<44}{'wall s':>9}{'user s':>9}{'sys s':>9}{'peak RSS MiB':>14}")
for title, row in ((f"{files} files under a root, plain scan", plain),
                   ("half outside the roots, --explain-gap", explain),
                   ("no files, --explain-gap", empty),
                   ("2000 processes, 200000 fds, --explain-gap", processes)):
    print(f"{title:<44}{row[0]:>9.2f}{row[1]:>9.2f}{row[2]:>9.2f}{row[3] / 1024:>14.1f}")
print(f"--explain-gap half outside / plain scan: {explain[0] / plain[0]:.2f}x (target <= 1.10x)")
print(f"/proc pass for 2000 processes: {processes[0] - empty[0]:.2f} s (target < 0.5 s); "
      f"holders found: {held}")
PYTHON
  )
fi
if [[ " $CASES " == *" exports "* ]]; then
  (
    big=$work/exports
    mkdir -p "$big"
    mount -t tmpfs -o size=3g,nr_inodes=0 koru-bench-exports "$big"
    printf '%-22s%9s%9s%16s%16s%14s\n' shape workers 'wall s' 'plain RSS MiB' 'export RSS MiB' 'budget MiB'
    for shape in one-dir nested; do
      rm -rf "${big:?}"/*
      mkdir -p "$big/tree"
      python3 - "$big/tree" "$shape" "$EXPORT_FILES" <<'PYTHON'
import os, sys
top, shape, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
levels, per_level = (1, files) if shape == "one-dir" else (10, files // 5)
directory = top
for level in range(levels):
    if level:
        directory = os.path.join(directory, "d")
        os.mkdir(directory)
    for i in range(per_level):
        os.close(os.open(f"{directory}/f{i:07d}", os.O_WRONLY | os.O_CREAT, 0o644))
PYTHON
      mount --bind "$big/tree" /home
      for workers in 1 6; do
        : >"$work/export-rows"
        for _ in $(seq "$ROOT_RUNS"); do
          /usr/bin/time -f "%e %M" -o "$work/time" \
            env PROGRESS=false "$scanner" scan --workers "$workers" >/dev/null
          plain=$(cat "$work/time")
          /usr/bin/time -f "%e %M" -o "$work/time" env PROGRESS=false "$scanner" scan \
            --workers "$workers" --export "$work/export-memory.json" >/dev/null
          echo "$plain $(cat "$work/time")" >>"$work/export-rows"
        done
        python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[4]) if line.strip()]
_, plain, wall, exported = (statistics.median(column) for column in zip(*rows))
shape, workers = sys.argv[1], int(sys.argv[2])
directories = 1 if shape == "one-dir" else 10
budget = (workers * 2**20 + 8 * directories) / 2**20
print(f"{shape:<22}{workers:>9}{wall:>9.2f}{plain / 1024:>16.1f}{exported / 1024:>16.1f}"
      f"{budget:>14.1f}  (export - plain {(exported - plain) / 1024:.1f})")' \
          "$shape" "$workers" "$EXPORT_FILES" "$work/export-rows"
      done
      umount /home
    done
    rm -f "$work/export-memory.json"
    umount -l "$big"
  )
fi
[[ " $CASES " == *" tree "* ]] || exit 0
mount -t tmpfs -o size=1g,nr_inodes=1000000 koru-bench-edge "$work/edge"
truncate -s 6G "$work/cold.img"
mkfs.ext4 -q -F -N 1200000 -E lazy_itable_init=0,lazy_journal_init=0 "$work/cold.img"
mount -o loop "$work/cold.img" "$work/cold"

generate() {
  python3 - "$1" "$FILES" "$DIRS" <<'PYTHON'
import os, random, sys
top, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261215)
paths = [top]
depth = [0]
for i in range(1, dirs):
    # Mostly shallow, with some long chains: the parent is often a recent directory.
    parent = rng.randrange(len(paths)) if rng.random() < 0.7 else len(paths) - 1
    if depth[parent] >= 24:
        parent = 0
    path = os.path.join(paths[parent], f"d{i:05d}")
    os.mkdir(path)
    paths.append(path)
    depth.append(depth[parent] + 1)
made = []
payload = b"x" * 65536
for i in range(files):
    directory = paths[rng.randrange(len(paths))]
    path = os.path.join(directory, f"f{i:06d}.dat")
    roll = rng.random()
    if roll < 0.01 and made:
        os.link(rng.choice(made), path)
        continue
    if roll < 0.02 and made:
        os.symlink(rng.choice(made), path + ".lnk")
    size = 0 if roll < 0.55 else rng.randrange(1, 4096) if roll < 0.99 else rng.randrange(4096, 65536)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    if size:
        os.write(fd, payload[:size])
    os.close(fd)
    made.append(path)
PYTHON
}
echo "generating $FILES files in $DIRS directories, twice..." >&2
generate "$work/tree"
generate "$work/cold"
python3 -c '
import os, sys
for i in range(int(sys.argv[2])):
    os.close(os.open(os.path.join(sys.argv[1], f"entry-{i:07d}"), os.O_WRONLY | os.O_CREAT, 0o644))
' "$work/edge" "$EDGE_FILES"

baseline=$build_dir/bench/baseline_walker

# Prints "wall user sys maxrss_kib" for one run of the command.
measure() {
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr"; then
    echo "failed: $* ($(cat "$work/stderr"))" >&2
    exit 1
  fi
  cat "$work/time"
}

# Runs the named commands in turn, `runs` rounds after one warm-up round, and
# prints "name wall user sys maxrss_kib" with the per-column medians. With
# cold=1 the page cache is dropped before every run.
declare -A commands
alternate() {
  local runs=$1 cold=$2
  shift 2
  local name
  if [[ $cold -eq 0 ]]; then
    for name in "$@"; do eval "${commands[$name]}" >/dev/null 2>&1 || true; done
  fi
  for name in "$@"; do : >"$work/rows-$name"; done
  for _ in $(seq "$runs"); do
    for name in "$@"; do
      if [[ $cold -eq 1 ]]; then
        sync
        echo 3 >/proc/sys/vm/drop_caches
      fi
      # shellcheck disable=SC2086
      measure ${commands[$name]} >>"$work/rows-$name"
    done
  done
  for name in "$@"; do
    python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[2]) if line.strip()]
print(sys.argv[1], " ".join(str(statistics.median(column)) for column in zip(*rows)))' "$name" "$work/rows-$name"
  done
}

commands[workers1]="env PROGRESS=false $scanner scan --workers 1"
commands[workers2]="env PROGRESS=false $scanner scan --workers 2"
commands[baseline]="$baseline /home"
commands[du]="du -s /home"
commands[tree]="env PROGRESS=false $scanner scan --workers 2 --tree --tree-min-mib 1"
commands[export]="env PROGRESS=false $scanner scan --workers 2 --export $work/export.json"

mount --bind "$work/empty" /home
startup=$(alternate "$RUNS" 0 workers1)
umount /home

mount --bind "$work/tree" /home
scanned=$(PROGRESS=false PRETTY=false "$scanner" scan | python3 -c 'import json,sys; print(json.load(sys.stdin)["meta"]["scanned_files"])')
warm=$(alternate "$RUNS" 0 workers1 workers2 baseline du tree export)
umount /home

mount --bind "$work/cold" /home
cold=$(alternate "$COLD_RUNS" 1 workers1 workers2 baseline du)
umount /home

mount --bind "$work/edge" /home
edge=$(alternate 1 0 workers1 workers2 baseline)
umount /home

python3 - "$scanned" "$EDGE_FILES" "$startup" "$warm" "$cold" "$edge" "$(cat /proc/loadavg)" \
  "$DIRS" "$(stat -c %s "$work/export.json")" <<'PYTHON'
import sys
files, edge_files = int(sys.argv[1]), int(sys.argv[2])
dirs, export_bytes = int(sys.argv[8]), int(sys.argv[9])
LABELS = {"workers1": "scan --workers 1", "workers2": "scan --workers 2",
          "baseline": "baseline walker", "du": "du -s",
          "tree": "scan --tree", "export": "scan --export"}


def table(text):
    rows = {}
    for line in text.splitlines():
        name, *values = line.split()
        if values:  # none when the case ran no rounds (COLD_RUNS=0)
            rows[name] = list(map(float, values))
    return rows


start, warm, cold, edge = (table(text) for text in sys.argv[3:7])
print(f"scanned files: {files}; load average before the summary: {sys.argv[7]}")
print(f"{'':<7}{'command':<19}{'wall s':>9}{'user s':>9}{'sys s':>9}{'peak RSS MiB':>14}")
for title, rows in (("empty", start), ("warm", warm), ("cold", cold), ("1 dir", edge)):
    for name, (wall, user, system, rss) in rows.items():
        print(f"{title:<7}{LABELS[name]:<19}{wall:>9.2f}{user:>9.2f}{system:>9.2f}{rss / 1024:>14.1f}")
for title, rows in (("warm", warm), ("cold", cold)):
    if not rows:
        continue
    one, two, base, du = (rows[name][0] for name in ("workers1", "workers2", "baseline", "du"))
    print(f"{title}: --workers 1 / --workers 2 = {one / two:.2f} (target >= 1.40); "
          f"du / --workers 2 = {du / two:.2f} (target >= 1.50); "
          f"--workers 1 / baseline = {one / base:.2f} (target <= 1.00)")
for name in ("workers1", "workers2"):
    rss = warm[name][3] * 1024
    print(f"peak RSS of {LABELS[name]}: {rss / 2**20:.1f} MiB, limit 8 MiB + 8 B/file = "
          f"{(8 * 2**20 + 8 * files) / 2**20:.1f} MiB")
two = warm["workers2"]
for name, target in (("tree", "time <= 1.15x, <= 64 B/dir"), ("export", "memory 8 B/dir")):
    row = warm[name]
    print(f"{LABELS[name]} (2 workers) / scan --workers 2: time {row[0] / two[0]:.2f}x, "
          f"CPU {(row[1] + row[2]) / (two[1] + two[2]):.2f}x, peak RSS "
          f"{(row[3] - two[3]) * 1024 / dirs:+.1f} B per directory (target: {target})")
print(f"export file: {export_bytes / 2**20:.1f} MiB, {export_bytes / files:.0f} B per file")
print(f"one directory of {edge_files} files: " +
      ", ".join(f"{LABELS[n]} {edge[n][0]:.2f} s" for n in edge))
PYTHON
