#!/usr/bin/env bash
# `browse PATH` on a fake system as a person with a full disk uses it,
# through tmux at 40x10 and at 100x30, in both languages: a directory that
# cannot be read three levels down is marked on every directory on the way
# and the footer tells how many could not be read; names starting with a dot
# hide and come back with `.`; `r` walks the directory shown again after a
# file was deleted from outside, and every figure up to the top follows;
# -x (or KORU_ONE_FILE_SYSTEM) lists a second file system without entering
# it, and --exclude-caches leaves out a directory with a true CACHEDIR.TAG
# (not one with another text, nor one whose tag is a link), --exclude a
# name or a path below PATH; `--export FILE`
# writes the walked tree (with excluded entries of every kind the walk
# makes: othfs, pattern, kernfs) as lstat sees it, read back by ncdu and
# gdu, and `--no-browse` needs no terminal.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

if ! command -v tmux >/dev/null; then
  [[ "${CI:-}" == "true" ]] && fail "tmux is missing (scripts/setup.sh --tests installs it)"
  echo "SKIP: tmux is missing"
  exit 77
fi
command -v setpriv >/dev/null || fail "setpriv is required (util-linux)"
enter_private_namespace "$@"
make_fake_root
source "$(dirname "$0")/lib/tmux_browser.sh"
trap 'tmux_stop; _fake_system_cleanup' EXIT

R=$FAKE_ROOT
D=$R/data
put() { # path bytes
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}
put "$D/a/b/c/locked/secret" 70000
put "$D/a/b/c/open.bin" 300000
put "$D/a/other.bin" 100000
put "$D/.hidden-cache/blob" 500000
put "$D/visible.txt" 20000
chmod 000 "$D/a/b/c/locked"
sync

# Without the capabilities that read past permissions, as a user would.
browser="chroot $R setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-dac_override,-dac_read_search /usr/bin/env LANG=C.UTF-8 /koru/koru-scanner browse"

for size in "40 10" "100 30"; do
  read -r w h <<<"$size"
  for lang in en zh; do
    if [[ $lang == en ]]; then
      footer="incomplete: 1 directory could not be read" footer_start="incomplete: 1"
    else
      footer="不完整： 1 个目录无法读取" footer_start="不完整： 1"
    fi
    tmux_start "$browser --lang $lang /data"
    tmux -L "$TMUX_SOCKET" resize-window -t koru -x "$w" -y "$h"
    tmux_wait_for "/data"
    # The footer is cut at 40 columns: its start is enough there.
    if ((w > 40)); then tmux_wait_for "$footer"; fi
    tmux_wait_for "$footer_start"
    # Top: a/ carries the mark, visible.txt and the hidden cache do not.
    tmux_screen | grep -E '^\. .*a/ *$' >/dev/null || fail "$lang $size: a/ unmarked: $(tmux_screen)"
    tmux_screen | grep -E '^  .*\.hidden-cache/ *$' >/dev/null ||
      fail "$lang $size: .hidden-cache/ marked or missing: $(tmux_screen)"
    # Down a, b, c: marked on the way, the locked directory itself '!'.
    for dir in a b c; do
      line=$(tmux_screen | grep -nE " $dir/ *$" | head -1 | cut -d: -f1)
      [[ -n $line ]] || fail "$lang $size: no $dir/: $(tmux_screen)"
      tmux_keys Home
      for _ in $(seq $((line - 3))); do tmux_keys Down; done
      tmux_keys Enter
      tmux_wait_for "/$dir"
      tmux_wait_for "$footer_start"
    done
    tmux_screen | grep -E '^! .*locked/ *$' >/dev/null || fail "$lang $size: locked/: $(tmux_screen)"
    tmux_screen | grep -E '^  .*open.bin *$' >/dev/null || fail "$lang $size: open.bin: $(tmux_screen)"
    # Back at the top, the dot names go and come back.
    tmux_keys Left Left Left
    tmux_wait_for ".hidden-cache"
    tmux_keys .
    tmux_wait_gone ".hidden-cache"
    tmux_screen | grep -qF "visible.txt" || fail "$lang $size: visible.txt hidden: $(tmux_screen)"
    tmux_keys .
    tmux_wait_for ".hidden-cache"
    tmux_keys q
    [[ $(tmux_status) == 0 ]] || fail "$lang $size: exit status $(cat "$TMUX_WORK/status")"
  done
done
# The figures as the browser shows them: the physical bytes of the files
# below $1 that can be read, in the browser's units.
shown_total() {
  python3 - "$1" <<'PYTHON'
import os, sys
total = 0
for top, dirs, files in os.walk(sys.argv[1]):
    if "locked" in top.split(os.sep):
        continue
    for name in files:
        total += os.lstat(os.path.join(top, name)).st_blocks * 512
value, unit = total, 0
if value < 1024:
    print(f"{value} B")
else:
    value /= 1024
    unit = 1
    while value >= 1024 and unit < 6:
        value /= 1024
        unit += 1
    print(f"{value:.2f} {['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'][unit]}")
PYTHON
}
# At 40 columns the footer is cut after the incomplete mark: the totals are
# read at 100, the refresh itself seen at both.
for size in "100 30" "40 10"; do
  read -r w h <<<"$size"
  for lang in en zh; do
    if [[ $lang == en ]]; then total="Total"; else total="合计"; fi
    check_total() { # directory
      if ((w > 40)); then tmux_wait_for "$total $(shown_total "$1")"; fi
    }
    put "$D/a/b/c/more.bin" 200000
    sync
    tmux_start "$browser --lang $lang /data"
    tmux -L "$TMUX_SOCKET" resize-window -t koru -x "$w" -y "$h"
    tmux_wait_for "/data"
    check_total "$D"
    for dir in a a/b a/b/c; do
      tmux_keys Home Enter
      tmux_wait_for "/data/$dir"
    done
    tmux_wait_for "more.bin"
    check_total "$D/a/b/c"
    rm "$D/a/b/c/more.bin"
    sync
    tmux_keys r
    tmux_wait_gone "more.bin"
    check_total "$D/a/b/c"
    for up in /data/a/b /data/a /data; do
      tmux_keys Left
      tmux_wait_for_line " $up"
      check_total "${R}$up"
    done
    tmux_keys q
    [[ $(tmux_status) == 0 ]] || fail "$lang $size refresh: exit status $(cat "$TMUX_WORK/status")"
  done
done

# A second file system and cache directories.
mount_ext4_image "$D/mnt" 8 -b 4096
put "$D/mnt/inside.bin" 100000
put "$D/cache-true/blob" 40000
printf 'Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n' >"$D/cache-true/CACHEDIR.TAG"
put "$D/cache-false/blob" 40000
printf 'Signature: not the one\n' >"$D/cache-false/CACHEDIR.TAG"
put "$D/cache-link/blob" 40000
ln -s ../cache-true/CACHEDIR.TAG "$D/cache-link/CACHEDIR.TAG"
sync
row() { # name: the row of the entry, trailing blanks cut
  tmux_screen | sed 's/ *$//' | grep -E " $1/?\$" | head -1
}
for lang in en zh; do
  for how in "-x" "--one-file-system" "env"; do
    if [[ $how == env ]]; then
      tmux_start "chroot $R /usr/bin/env KORU_ONE_FILE_SYSTEM=true LANG=C.UTF-8 /koru/koru-scanner browse --lang $lang --exclude-caches --exclude 'visible.*' --exclude a/other.bin /data"
    else
      tmux_start "$browser --lang $lang $how --exclude-caches --exclude 'visible.*' --exclude a/other.bin /data"
    fi
    tmux_wait_for "/data"
    tmux_wait_for "mnt/"
    [[ $(row mnt) == ">"*" 0 B "*"mnt/" ]] || fail "$lang $how: mnt: $(row mnt)"
    [[ $(row cache-true) == "<"*" 0 B "*"cache-true/" ]] || fail "$lang $how: cache-true: $(row cache-true)"
    [[ $(row cache-false) == "  "*"KiB"*"cache-false/" ]] || fail "$lang $how: cache-false: $(row cache-false)"
    [[ $(row cache-link) == "  "*"KiB"*"cache-link/" ]] || fail "$lang $how: cache-link: $(row cache-link)"
    [[ $(row visible.txt) == "<"*" - "*"visible.txt" ]] || fail "$lang $how: visible.txt: $(row visible.txt)"
    tmux_keys q
    [[ $(tmux_status) == 0 ]] || fail "$lang $how: exit status $(cat "$TMUX_WORK/status")"
  done
  # Without them the second file system is entered and the caches counted.
  tmux_start "$browser --lang $lang /data"
  tmux_wait_for "mnt/"
  [[ $(row mnt) == "  "*"KiB"*"mnt/" ]] || fail "$lang: mnt entered: $(row mnt)"
  [[ $(row cache-true) == "  "*"KiB"*"cache-true/" ]] || fail "$lang: cache-true: $(row cache-true)"
  tmux_keys q
  [[ $(tmux_status) == 0 ]] || fail "$lang: exit status $(cat "$TMUX_WORK/status")"
done

# The export of a walk: no terminal with --no-browse.
mkdir -p "$R/out"
mkdir -p "$D/queues"
mount -t mqueue koru-mqueue "$D/queues"
: >"$D/queues/q1"
chroot "$R" /koru/koru-scanner browse -x --exclude-caches --exclude '*.txt' --exclude 'a/b/c/*.bin' \
  /data --export /out/tree.json --no-browse \
  </dev/null >"$FAKE_WORK/out" 2>"$FAKE_WORK/err" || fail "--no-browse: $(cat "$FAKE_WORK/err")"
[[ ! -s "$FAKE_WORK/out" ]] || fail "--no-browse wrote to standard output"
python3 - "$R/out/tree.json" "$D" <<'PYTHON' || fail "the export does not match the tree"
import json, os, stat, sys
export, top = sys.argv[1], sys.argv[2]
with open(export, "rb") as f:
    tree = json.loads(f.read().decode("utf-8", "surrogateescape"))
assert tree[0] == 1 and tree[1] == 2, tree[:2]
excluded = {}
def check(node, path):
    info = node[0] if isinstance(node, list) else node
    st = os.lstat(path)
    if info.get("excluded"):
        excluded[os.path.relpath(path, top)] = info["excluded"]
    if isinstance(node, list):
        assert stat.S_ISDIR(st.st_mode), path
        if info.get("excluded"):
            assert len(node) == 1, path
        for child in node[1:]:
            c = child[0] if isinstance(child, list) else child
            check(child, os.path.join(path, c["name"]))
    else:
        if stat.S_ISREG(st.st_mode):
            assert info.get("asize", 0) == st.st_size, (path, info)
            assert info.get("dsize", 0) == st.st_blocks * 512, (path, info)
            assert "notreg" not in info, path
        else:
            assert info.get("notreg"), path
    assert info.get("ino", st.st_ino) == st.st_ino, path
check(tree[3], top)
assert tree[3][0]["name"] == "/data", tree[3][0]
want = {"mnt": "othfs", "cache-true": "pattern", "queues": "kernfs", "visible.txt": "pattern",
        "a/b/c/open.bin": "pattern"}
assert excluded == want, excluded
PYTHON
HOME=$FAKE_WORK gdu -n -p --no-prefix -f "$R/out/tree.json" >"$FAKE_WORK/gdu.txt" ||
  fail "gdu cannot read the export"
grep -q "cache-false" "$FAKE_WORK/gdu.txt" || fail "gdu: $(cat "$FAKE_WORK/gdu.txt")"
ncdu -0 --ignore-config -f "$R/out/tree.json" -o "$FAKE_WORK/ncdu.json" 2>"$FAKE_WORK/ncdu.err" ||
  fail "ncdu cannot read the export: $(cat "$FAKE_WORK/ncdu.err")"
python3 - "$R/out/tree.json" "$FAKE_WORK/ncdu.json" <<'PYTHON' || fail "ncdu wrote another tree back"
import json, sys
def names(node, out, path=""):
    info = node[0] if isinstance(node, list) else node
    here = path + "/" + info["name"]
    out[here] = (info.get("asize", 0), info.get("dsize", 0), info.get("excluded"))
    if isinstance(node, list):
        for child in node[1:]:
            names(child, out, here)
    return out
trees = [json.load(open(name, "rb")) for name in sys.argv[1:]]
mine, theirs = names(trees[0][3], {}), names(trees[1][3], {})
for path, (asize, dsize, excluded) in mine.items():
    assert path in theirs, path
    if not excluded:
        assert theirs[path][:2] == (asize, dsize), (path, theirs[path], asize, dsize)
    else:
        assert theirs[path][2] is not None, path
PYTHON
# Without a name, or with -f, --export is refused; --no-browse needs it.
for args in "--no-browse /data" "-f /out/tree.json --export /out/x.json"; do
  status=0
  chroot "$R" /koru/koru-scanner browse $args </dev/null >/dev/null 2>"$FAKE_WORK/err" || status=$?
  [[ $status -ne 0 ]] || fail "browse $args was taken"
done
# With a terminal it writes, then browses what it wrote.
tmux_start "$browser --lang en -x /data --export /out/again.json"
tmux_wait_for "/data"
tmux_wait_for "mnt/"
[[ -s "$R/out/again.json" ]] || fail "--export with the browser wrote nothing"
tmux_keys q
[[ $(tmux_status) == 0 ]] || fail "--export: exit status $(cat "$TMUX_WORK/status")"

# m shows the newest modification time below each entry, M sorts by it.
mkdir -p "$R/times/older" "$R/times/newer"
put "$R/times/older/f" 1000
put "$R/times/newer/big" 300000
put "$R/times/newer/new" 10
touch -d "2021-03-04 05:06:00 UTC" "$R/times/older/f" "$R/times/older"
touch -d "2019-01-02 03:04:00 UTC" "$R/times/newer/big" "$R/times/newer"
touch -d "2024-07-08 09:10:00 UTC" "$R/times/newer/new"
touch -d "2018-01-01 00:00:00 UTC" "$R/times"
for size in "40 10" "100 30"; do
  read -r w h <<<"$size"
  for lang in en zh; do
    tmux_start "chroot $R /usr/bin/env TZ=UTC LANG=C.UTF-8 /koru/koru-scanner browse --lang $lang /times"
    tmux -L "$TMUX_SOCKET" resize-window -t koru -x "$w" -y "$h"
    tmux_wait_for "newer/"
    tmux_keys m
    tmux_wait_for "2024-07-08 09:10"
    tmux_screen | grep -qF "2021-03-04 05:06" || fail "$lang $size: older's time: $(tmux_screen)"
    # By size newer/ comes first, by time too; reversed, older/ does.
    [[ $(tmux_screen | sed -n 3p) == *"2024-07-08 09:10"* ]] || fail "$lang $size: $(tmux_screen)"
    tmux_keys M M
    for _ in $(seq 100); do
      [[ $(tmux_screen | sed -n 3p) == *"2021-03-04 05:06"* ]] && break
      sleep 0.1
    done
    [[ $(tmux_screen | sed -n 3p) == *"2021-03-04 05:06"* ]] || fail "$lang $size: M M: $(tmux_screen)"
    if ((w > 40)); then tmux_screen | grep -qF "(-)" || fail "$lang: M M not reversed"; fi
    tmux_keys m
    tmux_wait_gone "2021-03-04"
    tmux_keys q
    [[ $(tmux_status) == 0 ]] || fail "$lang $size times: exit status $(cat "$TMUX_WORK/status")"
  done
done

# d: a directory emptied after many entries on ext4 still holds blocks,
# shown, as du counts them, only with d.
mount_ext4_image "$R/ext" 32 -b 4096
mkdir "$R/ext/emptied"
python3 - "$R/ext/emptied" <<'PYTHON'
import os, sys
for i in range(4000):
    open(os.path.join(sys.argv[1], f"{i:06d}-" + "x" * 200), "w").close()
for name in os.listdir(sys.argv[1]):
    os.unlink(os.path.join(sys.argv[1], name))
PYTHON
sync
blocks=$(($(stat -c %b "$R/ext/emptied") * 512))
((blocks > 100000)) || fail "the emptied directory holds only $blocks bytes"
emptied_size=$(python3 -c "print(f'{$blocks / 1024:.2f} KiB' if $blocks < 1048576 else f'{$blocks / 1048576:.2f} MiB')")
for size in "40 10" "100 30"; do
  read -r w h <<<"$size"
  for lang in en zh; do
    tmux_start "$browser --lang $lang /ext"
    tmux -L "$TMUX_SOCKET" resize-window -t koru -x "$w" -y "$h"
    tmux_wait_for "emptied/"
    [[ $(row emptied) == *" 0 B "* ]] || fail "$lang $size: emptied without d: $(row emptied)"
    tmux_keys d
    tmux_wait_for "$emptied_size"
    [[ $(row emptied) == *" $emptied_size "* ]] || fail "$lang $size: emptied with d: $(row emptied)"
    tmux_keys d
    tmux_wait_gone "$emptied_size"
    tmux_keys q
    [[ $(tmux_status) == 0 ]] || fail "$lang $size d: exit status $(cat "$TMUX_WORK/status")"
  done
done

# A tree read from an export file has no disk to walk again: r says so.
printf '[1,2,{},[{"name":"/x"},{"name":"f","asize":1,"dsize":4096}]]' >"$R/tree.json"
tmux_start "chroot $R /usr/bin/env LANG=C.UTF-8 /koru/koru-scanner browse --lang en -f /tree.json"
tmux_wait_for "/x"
tmux_keys r
tmux_wait_for "a tree read from an export file cannot be walked again"
tmux_keys q
[[ $(tmux_status) == 0 ]] || fail "export refresh: exit status $(cat "$TMUX_WORK/status")"
echo "PASS"
