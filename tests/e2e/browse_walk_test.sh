#!/usr/bin/env bash
# `browse` without -f walks the fake immutable system and is driven through
# tmux: the scan roots of the full mode (one of them a link into another),
# then one directory named relative to the working directory. The first
# screen is sorted by size; the largest file is reached by Enter down the
# largest entries and its details give its whole path. The sizes shown, at
# the top, one and two levels down and for the PATH walk, are the figures of
# `scan --tree --tree-min-mib 1` as the browser formats them. The second name
# of a file linked across roots counts at the first name, while the walk of
# the second root alone charges it there; a kernel file system (mqueue)
# inside a root is listed, not entered. q gives the terminal back. Labels in
# Chinese with --lang zh. Refusals: a PATH that does not exist, no terminal.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

if ! command -v tmux >/dev/null; then
  [[ "${CI:-}" == "true" ]] && fail "tmux is missing (scripts/setup.sh --tests installs it)"
  echo "SKIP: tmux is missing"
  exit 77
fi
enter_private_namespace "$@"
make_fake_root
source "$(dirname "$0")/lib/tmux_browser.sh"
trap 'tmux_stop; _fake_system_cleanup' EXIT

R=$FAKE_ROOT
P=$R/persistent
KiB=1024
MiB=1048576
DEPLOY=$(printf 'a%.0s' {1..64}).0
quiet_mkfs=(-b 4096 -E lazy_itable_init=0,lazy_journal_init=0)

put() { # path bytes
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

mount_ext4_image "$P" 96 "${quiet_mkfs[@]}"
mkdir -p "$P/home" "$R/home"
# Sizes all differ, so that the order by size is known.
put "$R/sysroot/ostree/deploy/zenlar/deploy/$DEPLOY/usr/lib/libc.so" $((1536 * KiB))
put "$R/var/lib/quillfen/layers/app/data.bin" $((2304 * KiB))
put "$R/boot/immutable/vmlinuz" 700000
put "$P/ostree/data/$DEPLOY/checkout/usr/lib/libshared.so" $((1280 * KiB))
put "$P/home/u1/media/films/big.mkv" $((6 * MiB + 5000))
put "$P/home/u1/media/films/small.mkv" $((1126 * KiB))
put "$P/home/u1/media/music/a.flac" $((2560 * KiB))
put "$P/home/u1/docs/report.txt" 30000
put "$P/home/u2/pics/p.raw" $((3277 * KiB))
put "$P/home/u2/notes" 10
# 64 MiB long, 2 MiB allocated: the browser shows the physical size.
dd if=/dev/zero of="$P/home/u2/holey.img" bs="$MiB" count=2 seek=40 conv=notrunc status=none
truncate -s $((64 * MiB)) "$P/home/u2/holey.img"
# Linked across roots: /home is walked before /persistent/srv.
put "$P/home/u1/shared.bin" $((1792 * KiB))
mkdir -p "$P/srv/links"
ln "$P/home/u1/shared.bin" "$P/srv/links/shared-again.bin"
put "$P/srv/db/data" $((4608 * KiB))
put "$P/srv/cache/blob" $((1331 * KiB))
put "$P/srv/readme" 2000
# A root that is a link to a directory of a later root: its file counts once,
# under the link, walked first.
put "$P/srv/sub/deeper/c.bin" $((1152 * KiB))
ln -s srv/sub "$P/link-root"
# A kernel file system inside a root, holding a message queue.
mkdir -p "$P/srv/queues"
mount -t mqueue koru-mqueue "$P/srv/queues"
: >"$P/srv/queues/q1"
mount --bind "$P/home" "$R/home"
sync

in_fake_root /usr/bin/env PROGRESS=false /koru/koru-scanner scan --tree --tree-min-mib 1 --workers 2 \
  >"$FAKE_WORK/tree.json" 2>"$FAKE_WORK/tree.err" || fail "scan --tree failed: $(cat "$FAKE_WORK/tree.err")"

browser="chroot $R /usr/bin/env LANG=C.UTF-8 /koru/koru-scanner browse"
save() { # name: the screen as it is now
  tmux_screen >"$FAKE_WORK/screen-$1.txt"
}
# A line of the details: the label in a column of 13 cells, then the value.
field() {
  printf ' %-13s %s' "$1" "$2"
}
# Waits for the title of the directory $1.
wait_title() {
  tmux_wait_for_line " $1"
}
# The place of the entry named $1 in the listing on the screen, from 0.
row_of() {
  tmux_screen | awk -v name="$1" 'NR > 2 && substr($0, 59) == name { print NR - 3; found = 1; exit }
    END { if (!found) exit 1 }' || fail "no entry $1 on the screen: $(tmux_screen)"
}
# Selects the entry named $1 and checks, in its details, that its path is $2.
select_entry() {
  local moves _
  moves=$(row_of "$1")
  tmux_keys Home
  for _ in $(seq "$moves"); do
    tmux_keys Down
  done
  tmux_keys i
  tmux_wait_for_line "$(field Path "$2")"
}
# i closes the details as Escape does, without the wait for a key that
# may follow an Escape.
close_details() {
  tmux_keys i
  tmux_wait_gone " Path     "
}

# The scan roots: the first screen, largest first.
tmux_start "$browser --lang en --workers 2"
tmux_wait_for "sorted by size"
wait_title /
save top
[[ $(tmux_screen | sed -n 3p) == *" home/" ]] || fail "the largest first: $(tmux_screen)"
# Down the largest entries to the largest file, then its details.
tmux_keys Enter
wait_title /home
save home
tmux_keys Enter
wait_title /home/u1
save u1
tmux_keys Enter Enter
wait_title /home/u1/media/films
tmux_keys i
tmux_wait_for_line "$(field Path /home/u1/media/films/big.mkv)"
big=$(($(stat -c %b "$P/home/u1/media/films/big.mkv") * 512))
tmux_screen | grep -qF "Physical size 6.01 MiB ($big bytes)" || fail "details: $(tmux_screen)"
tmux_screen | grep -qF "$(field Type 'regular file')" || fail "details: $(tmux_screen)"
close_details
# Back to the top, into /persistent/srv: the second name of the linked file
# counts at the first, the queues are listed and not entered.
tmux_keys Left Left Left Left
wait_title /
select_entry persistent/ /persistent
close_details
tmux_keys Enter
wait_title /persistent
select_entry srv/ /persistent/srv
close_details
tmux_keys Enter
wait_title /persistent/srv
save srv
select_entry links/ /persistent/srv/links
close_details
tmux_keys Enter
wait_title /persistent/srv/links
tmux_screen | sed -n 3p | grep -qE '^H +1\.75 MiB .*shared-again\.bin$' || fail "second name: $(tmux_screen)"
tmux_keys i
tmux_wait_for_line "$(field Links '2; its bytes count at /home/u1/shared.bin')"
close_details
tmux_keys BSpace
wait_title /persistent/srv
select_entry queues/ /persistent/srv/queues
tmux_wait_for_line "$(field '<' 'left out of the walk')"
close_details
# q: the screen before the browser and the tty settings come back.
tmux_keys q
[[ $(tmux_status) == 0 ]] || fail "q: exit status $(tmux_status), $(cat "$TMUX_WORK/stderr")"
tmux_screen | grep -qF "BEFORE-THE-PROGRAM" || fail "the screen before the browser is gone: $(tmux_screen)"
! tmux_screen | grep -qF "sorted by size" || fail "the browser's screen stayed: $(tmux_screen)"
cmp -s "$TMUX_WORK/stty-before" "$TMUX_WORK/stty-after" || fail "q left other tty settings"

# One directory, named relative to the working directory: the linked file
# is met first here, so it counts here.
tmux_start "chroot $R /usr/bin/env LANG=C.UTF-8 sh -c 'cd /persistent && exec /koru/koru-scanner browse --lang en --workers 3 srv'"
tmux_wait_for "sorted by size"
wait_title /persistent/srv
save path
select_entry links/ /persistent/srv/links
close_details
tmux_keys Enter
wait_title /persistent/srv/links
tmux_screen | sed -n 3p | grep -qE '^  +1\.75 MiB .*shared-again\.bin$' || fail "PATH link: $(tmux_screen)"
tmux_keys i
tmux_wait_for_line "$(field Links '2; its bytes count here')"
close_details
tmux_keys q
[[ $(tmux_status) == 0 ]] || fail "PATH: exit status $(tmux_status), $(cat "$TMUX_WORK/stderr")"

# In Chinese.
tmux_start "$browser --lang zh /persistent/srv"
tmux_wait_for "合计"
save zh
tmux_keys q
[[ $(tmux_status) == 0 ]] || fail "zh: exit status $(tmux_status), $(cat "$TMUX_WORK/stderr")"

# A PATH that does not exist, on a terminal.
tmux_start "$browser --lang en /persistent/nowhere"
[[ $(tmux_status) == 1 ]] || fail "no such PATH: exit status $(tmux_status)"
[[ $(cat "$TMUX_WORK/stderr") == "Error: cannot browse /persistent/nowhere: No such file or directory"* ]] ||
  fail "no such PATH: $(cat "$TMUX_WORK/stderr")"
cmp -s "$TMUX_WORK/stty-before" "$TMUX_WORK/stty-after" || fail "no such PATH changed the tty settings"
# No terminal on standard output.
status=0
in_fake_root /usr/bin/env LANG=C.UTF-8 /koru/koru-scanner browse --lang en /persistent/srv </dev/null \
  >"$FAKE_WORK/no-tty.out" 2>"$FAKE_WORK/no-tty.err" || status=$?
[[ $status -eq 1 ]] || fail "without a terminal: exit status $status"
grep -qx "Error: browse needs a terminal: standard output is not one" "$FAKE_WORK/no-tty.err" ||
  fail "without a terminal: $(cat "$FAKE_WORK/no-tty.err")"
[[ ! -s "$FAKE_WORK/no-tty.out" ]] || fail "without a terminal: something went to standard output"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" <<'PYTHON'
import json, os, sys
from checks import check, finish

ROOT, WORK = os.fsencode(sys.argv[1]), sys.argv[2]
MIB = 1048576
UNITS = ["KiB", "MiB", "GiB", "TiB", "PiB"]


def format_bytes(count):
    """As the browser shows a size: bytes below 1 KiB, else two decimals."""
    if count < 1024:
        return f"{count} B"
    value, unit = count / 1024, 0
    while value >= 1024 and unit + 1 < len(UNITS):
        value /= 1024
        unit += 1
    return f"{value:.2f} {UNITS[unit]}"


def parse_size(shown):
    number, unit = shown.split()
    return float(number) * (1 if unit == "B" else 1024 ** (UNITS.index(unit) + 1))


def screen(name):
    with open(os.path.join(WORK, f"screen-{name}.txt"), encoding="utf-8") as f:
        return f.read().splitlines()


def rows(name):
    """name -> (flags, size shown, files shown) for each entry on a screen."""
    found = {}
    for line in screen(name)[2:-1]:
        if line.strip():
            found[line[58:].rstrip()] = (line[:2], line[2:13].strip(), line[34:42].strip())
    return found


with open(os.path.join(WORK, "tree.json"), encoding="utf-8") as f:
    doc = json.load(f)
tree = {root["path"]: root for root in doc["tree"]}


def node(path):
    for root_path, root in tree.items():
        if path == root_path:
            return root
        if path.startswith(root_path + "/"):
            current = root
            for part in path[len(root_path) + 1:].split("/"):
                current = next(d for d in current["dirs"] if d["name"] == part)
            return current
    raise KeyError(path)


def compare(name, path, exceptions=()):
    """The entries of a screen against the tree's node at `path`: every
    directory and file the tree keeps (1 MiB and more) shown with its size,
    and every entry shown at 1 MiB or more kept by the tree, but for the
    second names of linked files and the `exceptions`."""
    shown = rows(name)
    want = {d["name"] + "/": format_bytes(d["physical_bytes"]) for d in node(path)["dirs"]}
    want.update({f["name"]: format_bytes(f["physical_bytes"]) for f in node(path)["large_files"]})
    got = {entry: size for entry, (flags, size, _) in shown.items()
           if parse_size(size) >= MIB and flags[0] != "H" and entry not in exceptions}
    check(got == want, f"{name}: the browser shows {got}, scan --tree {want}")
    sizes = [parse_size(size) for _, size, _ in shown.values()]
    check(sizes == sorted(sizes, reverse=True), f"{name}: not sorted by size: {list(shown)}")
    return shown


# The top: each first component of the roots, with the sum of its roots.
top = {}
for root_path, root in tree.items():
    first = root_path.split("/")[1] + "/"
    top[first] = top.get(first, 0) + root["physical_bytes"]
got = {entry: size for entry, (_, size, _) in rows("top").items()}
check(got == {entry: format_bytes(size) for entry, size in top.items()},
      f"top: the browser shows {got}, scan --tree {top}")
check(list(got)[0] == "home/" and [parse_size(s) for s in got.values()] ==
      sorted((parse_size(s) for s in got.values()), reverse=True), f"top: not sorted by size: {got}")
total = sum(top.values())
check(f" Total {format_bytes(total)} physical, " in screen("top")[-1], f"top footer: {screen('top')[-1]}")

compare("home", "/home")
u1 = compare("u1", "/home/u1")
check(u1.get("shared.bin", ("", ""))[1] == "1.75 MiB" and u1["shared.bin"][0] == "  ",
      f"/home/u1: the first name of the linked file counts here: {u1.get('shared.bin')}")
home = rows("home")
check(home.get("u2/", ("", ""))[1] == format_bytes(node("/home/u2")["physical_bytes"]) and
      node("/home/u2")["logical_bytes"] > 64 * MIB, "/home/u2: the physical size of a sparse file")
srv = compare("srv", "/persistent/srv")
check(srv.get("queues/") == ("< ", "0 B", "0"), f"a kernel file system, not entered: {srv.get('queues/')}")
check(srv.get("links/", ("", ""))[1] == "0 B", f"links/ holds a file counted elsewhere: {srv.get('links/')}")
check(node("/persistent/srv")["physical_bytes"] < 4608 * 1024 + 1331 * 1024 + 1792 * 1024,
      "the scan charges the linked file at /home, not at /persistent/srv")

def physical(path):
    return os.lstat(ROOT + path).st_blocks * 512


check(node("/persistent/link-root")["physical_bytes"] == physical(b"/persistent/srv/sub/deeper/c.bin"),
      "the root that is a link is charged its file")
check(srv.get("sub/", ("", ""))[1] == "0 B", f"sub/ holds a file counted under the link: {srv.get('sub/')}")

# The walk of /persistent/srv alone: the linked file and sub/ count there.
path = compare("path", "/persistent/srv", exceptions=("links/", "sub/"))
check(path.get("links/", ("", ""))[1] == "1.75 MiB", f"PATH: links/: {path.get('links/')}")
check(path.get("sub/", ("", ""))[1] == format_bytes(physical(b"/persistent/srv/sub/deeper/c.bin")),
      f"PATH: sub/: {path.get('sub/')}")
srv_total = (node("/persistent/srv")["physical_bytes"] + physical(b"/persistent/srv/links/shared-again.bin")
             + physical(b"/persistent/srv/sub/deeper/c.bin"))
check(f" Total {format_bytes(srv_total)} physical, " in screen("path")[-1],
      f"PATH footer: {screen('path')[-1]}, expected {format_bytes(srv_total)}")

zh = screen("zh")
for label in ("大小", "占比", "文件数", "类别", "名称"):
    check(label in zh[1], f"Chinese heading: {zh[1]}")
for label in (" 合计 ", " 物理，", " 个文件，", "排序 大小", "?:帮助  q:退出"):
    check(label in zh[-1], f"Chinese footer has {label!r}: {zh[-1]}")

finish()
PYTHON
