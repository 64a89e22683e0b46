#!/usr/bin/env bash
# Measures a full scan against a bare-syscall walker and GNU du on a generated
# tree of FILES regular files in DIRS directories (defaults 500000 and 25000),
# warm cache, median of RUNS runs (default 5). Run as root: the tree lives on a
# tmpfs mounted in a private mount namespace and is bind-mounted over /home
# there, so the host's file systems are never touched.
#
# The "roots" case then times scans whose /persistent holds N empty files,
# each of them a scan root of its own, for every N in ROOT_COUNTS (default
# 5000 10000 20000 40000 80000), median of ROOT_RUNS runs (default 3); the
# scan runs chrooted into a fake root on a tmpfs in the same namespace.
# CASES picks the cases (default "tree roots").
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
CASES=${CASES:-tree roots}
ROOT_COUNTS=${ROOT_COUNTS:-5000 10000 20000 40000 80000}
ROOT_RUNS=${ROOT_RUNS:-3}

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
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tree" "$work/empty"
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
[[ " $CASES " == *" tree "* ]] || exit 0

echo "generating $FILES files in $DIRS directories..." >&2
python3 - "$work/tree" "$FILES" "$DIRS" <<'PYTHON'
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

baseline=$build_dir/bench/baseline_walker

# Prints "wall user sys maxrss_kib" for one run of the command.
measure() {
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr"; then
    echo "failed: $* ($(cat "$work/stderr"))" >&2
    exit 1
  fi
  cat "$work/time"
}

# Prints the per-column medians of RUNS runs, after one warm-up run.
median_of_runs() {
  "$@" >/dev/null 2>&1 || true
  : >"$work/rows"
  for _ in $(seq "$RUNS"); do measure "$@" >>"$work/rows"; done
  python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
print(" ".join(str(statistics.median(column)) for column in zip(*rows)))' <"$work/rows"
}

mount --bind "$work/empty" /home
startup=$(median_of_runs env PROGRESS=false "$scanner" scan)
umount /home
mount --bind "$work/tree" /home

scanned=$(PROGRESS=false PRETTY=false "$scanner" scan | python3 -c 'import json,sys; print(json.load(sys.stdin)["meta"]["scanned_files"])')
scan=$(median_of_runs env PROGRESS=false "$scanner" scan)
base=$(median_of_runs "$baseline" /home)
du=$(median_of_runs du -s /home)

python3 - "$scanned" "$startup" "$scan" "$base" "$du" <<'PYTHON'
import sys
files = int(sys.argv[1])
rows = {name: list(map(float, text.split())) for name, text in
        zip(["scan (empty /home)", "koru-scanner scan", "baseline walker", "du -s"], sys.argv[2:])}
print(f"scanned files: {files}")
print(f"{'command':<22}{'wall s':>9}{'user s':>9}{'sys s':>9}{'peak RSS MiB':>14}")
for name, (wall, user, system, rss) in rows.items():
    print(f"{name:<22}{wall:>9.2f}{user:>9.2f}{system:>9.2f}{rss / 1024:>14.1f}")
scan, base, du, start = rows["koru-scanner scan"], rows["baseline walker"], rows["du -s"], rows["scan (empty /home)"]
print(f"wall scan/baseline: {scan[0] / base[0]:.2f} (target <= 1.20)")
print(f"wall scan/du:       {scan[0] / du[0]:.2f} (target <= 1.00)")
print(f"RSS above start-up: {(scan[3] - start[3]) * 1024 / files:.1f} bytes per file (target <= 32)")
PYTHON
