#!/usr/bin/env bash
# The same document for every number of walking threads when the mount table
# is unusual: a bind mount whose source path holds U+3000, U+00A0 and a
# vertical tab (bytes the kernel writes unescaped), and a scan chrooted into
# a directory that is no mount point, whose own file system is then missing
# from the table. In both, the files of one root are reachable through two
# paths; only when the scan knows this is the name met first charged.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

# Lays out a root directory holding what a scan inside it needs, and in the
# scan root `walked` (below it) a directory "src" bind-mounted at "zmirror".
lay_out() {
  local top=$1 walked=$2 source_name=$3
  local dir
  for dir in usr etc; do
    if ! mountpoint -q "$top/$dir"; then
      mkdir -p "$top/$dir"
      mount --bind "/$dir" "$top/$dir"
      mount -o remount,bind,ro "$top/$dir"
    fi
  done
  for dir in bin sbin lib lib32 lib64 libx32; do
    if [[ -L /$dir && ! -e $top/$dir ]]; then
      ln -s "$(readlink "/$dir")" "$top/$dir"
    fi
  done
  mkdir -p "$top/proc" "$top/koru" "$top/persistent" "$top$walked/$source_name" "$top$walked/zmirror"
  mountpoint -q "$top/proc" || mount -t proc proc "$top/proc"
  cp "$KORU_SCANNER" "$top/koru/koru-scanner"
  local d f
  for d in $(seq 1 20); do
    mkdir -p "$top$walked/$source_name/d$d"
    for f in $(seq 1 25); do
      head -c $((d * 1000 + f)) /dev/zero >"$top$walked/$source_name/d$d/f$f"
    done
  done
  mount --bind "$top$walked/$source_name" "$top$walked/zmirror"
}

R=$FAKE_ROOT
# The tmpfs root itself is a mount point; the bind's source name is odd.
lay_out "$R" /persistent/srv $'src\u3000\u00a0x\vy'
# A plain directory of that tmpfs, laid out as a root of its own, with a
# partition at /persistent; /home lies on the tmpfs the table cannot show.
mkdir -p "$R/inner/persistent"
mount -t tmpfs -o size=16m koru-inner-persistent "$R/inner/persistent"
lay_out "$R/inner" /home src
sync

names=()
for where in odd-name chrooted; do
  top=$R
  [[ $where == chrooted ]] && top=$R/inner
  for workers in 1 2 3 8; do
    for run in 1 2 3; do
      name=$where-$workers-$run
      chroot "$top" /usr/bin/env PROGRESS=false /koru/koru-scanner scan --workers "$workers" \
        >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
        fail "scan $name failed: $(cat "$FAKE_WORK/$name.err")"
      names+=("$name")
    done
  done
done

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" "${names[@]}" <<'PYTHON'
import json, os, sys
from checks import check, finish

work, names = sys.argv[1], sys.argv[2:]


def normalized(name):
    with open(os.path.join(work, name + ".json"), "rb") as raw:
        doc = json.loads(raw.read())
    doc.pop("timestamp")
    meta = doc["meta"]
    meta.pop("timing")
    meta["root_elapsed_ms"] = sorted(meta["root_elapsed_ms"])
    doc["top_dirs"] = sorted(doc["top_dirs"], key=lambda d: json.dumps(d, sort_keys=True))
    return doc


for where in ("odd-name", "chrooted"):
    sequential = normalized(f"{where}-1-1")
    # Every file is charged once, under whichever name the listing shows first.
    walked = "/persistent/srv" if where == "odd-name" else "/home"
    charged = [d["logical_bytes"] for d in sequential["top_dirs"] if d["path"] == walked]
    expected = sum(d * 1000 + f for d in range(1, 21) for f in range(1, 26))
    check(charged == [expected], f"{where}: {charged} bytes charged to {walked}, not {expected}")
    for name in names:
        if name.startswith(where + "-"):
            check(normalized(name) == sequential, f"{name} differs from {where}-1-1")
finish()
PYTHON
