#!/usr/bin/env bash
# A /persistent with thousands of entries, each a scan root of its own: empty
# files, directories holding one file, hard links and symbolic links to earlier
# entries (aliases) and two names that differ only in bytes that are not
# UTF-8 (one display text for two roots). The document's roots, aliases,
# per-root objects, counts and top directories are checked against what this
# script wrote.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

P=$FAKE_ROOT/persistent
mkdir -p "$P/ostree/data/deploy" "$FAKE_ROOT/var/lib/quillfen"
head -c 1000 /dev/zero >"$P/ostree/data/deploy/file"
head -c 3000 /dev/zero >"$FAKE_ROOT/var/lib/quillfen/db"
python3 - "$P" <<'PYTHON'
import os, sys
persistent = sys.argv[1]
def write(path, size):
    with open(path, "wb") as out:
        out.write(b"\0" * size)
for i in range(2400):
    write(f"{persistent}/r{i:04d}", 0)
for i in range(300):
    os.mkdir(f"{persistent}/d{i:04d}")
    # The last twelve directories hold the largest files: they make top_dirs.
    write(f"{persistent}/d{i:04d}/f", (i - 287) * 8192 if i >= 288 else i + 1)
for i in range(200):
    os.link(f"{persistent}/r{i:04d}", f"{persistent}/s{i:04d}")
for i in range(100):
    os.symlink(f"d{i:04d}", f"{persistent}/t{i:04d}")
write(os.fsencode(persistent) + b"/u\xfe", 7)
write(os.fsencode(persistent) + b"/u\xff", 9)
PYTHON

in_fake_root /usr/bin/env PROGRESS=false /koru/koru-scanner scan >"$FAKE_WORK/doc.json" \
  2>"$FAKE_WORK/err" || fail "scan failed: $(cat "$FAKE_WORK/err")"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK/doc.json" "$P" <<'PYTHON'
import json, os, sys
from checks import check, finish

doc = json.load(open(sys.argv[1]))
meta = doc["meta"]
names = sorted(os.listdir(os.fsencode(sys.argv[2])))
names.remove(b"ostree")
display = lambda name: "/persistent/" + name.decode("utf-8", "replace")

aliased = {name for name in names if name[:1] in (b"s", b"t")}
roots = ["/persistent/ostree/data", "/var/lib/quillfen"] + [display(n) for n in names if n not in aliased]
check(len(roots) == 2 + 300 + 2400 + 2, f"{len(roots)} expected roots")
check(meta["scan_roots"] == roots, "scan_roots: the fixed roots, then the entries in path order")
check(meta["scanned_roots"] == len(roots), f"scanned_roots {meta['scanned_roots']}")

aliases = [{"kept": f"/persistent/r{i:04d}", "skipped": f"/persistent/s{i:04d}",
            "reason": "same-filesystem-object"} for i in range(200)]
aliases += [{"kept": f"/persistent/d{i:04d}", "skipped": f"/persistent/t{i:04d}",
             "reason": "same-filesystem-object"} for i in range(100)]
check(meta.get("scan_root_aliases") == aliases, "one alias per later name, naming the first root")

weights = {root: 12 for root in roots}
weights.update({"/persistent/ostree/data": 20, "/var/lib/quillfen": 24})
check(meta["scan_root_weights"] == weights, "scan_root_weights: one member per display text")
check(list(meta["scan_root_weights"]) == sorted(weights), "scan_root_weights written in key order")
check(sorted(meta["root_elapsed_ms"]) == sorted(set(roots))
      and all(isinstance(v, int) for v in meta["root_elapsed_ms"].values()),
      "root_elapsed_ms: one member per display text")

check(meta["scanned_files"] == 2 + 2400 + 300 + 2, f"scanned_files {meta['scanned_files']}")
sizes = sum(i + 1 for i in range(288)) + sum(k * 8192 for k in range(1, 13)) + 7 + 9
other = next(c for c in doc["categories"] if c["name"] == "other")
check(other["logical_bytes"] == sizes, f"other logical {other['logical_bytes']} != {sizes}")
data = next(c for c in doc["categories"] if c["name"] == "data_deploy")
check(data["logical_bytes"] == 1000, f"data_deploy logical {data['logical_bytes']}")
check([d["path"] for d in doc["top_dirs"]] == [f"/persistent/d{i:04d}" for i in range(299, 289, -1)],
      f"top_dirs {[d['path'] for d in doc['top_dirs']]}")

finish()
PYTHON
