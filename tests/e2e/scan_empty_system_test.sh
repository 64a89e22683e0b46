#!/usr/bin/env bash
# The scan at its edges: a system without any of the layout directories still
# yields a complete document (no roots, no files), and a scan that cannot read
# the mount table fails with its error after the first progress line only.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

in_fake_root /usr/bin/env PROGRESS=false /koru/koru-scanner scan >"$FAKE_WORK/empty.json" \
  2>"$FAKE_WORK/empty.err" || fail "scan of an empty system failed: $(cat "$FAKE_WORK/empty.err")"

umount -l "$FAKE_ROOT/proc"
status=0
# A sanitizer build cannot check for leaks without /proc; that is not under test.
in_fake_root /usr/bin/env ASAN_OPTIONS=detect_leaks=0 /koru/koru-scanner scan >"$FAKE_WORK/noproc.out" 2>"$FAKE_WORK/noproc.err" || status=$?

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" "$status" <<'PYTHON'
import json, os, re, sys
work, status = sys.argv[1], int(sys.argv[2])
from checks import check, finish



doc = json.load(open(os.path.join(work, "empty.json")))
meta = doc["meta"]
check([p["mount"] for p in doc["partitions"]] == ["/"], f"partitions {doc['partitions']}")
check(meta["scan_roots"] == [] and meta["scanned_roots"] == 0, "no roots")
check(meta["scanned_files"] == 0 and meta["root_elapsed_ms"] == {} and meta["scan_root_weights"] == {},
      "no files, no per-root values")
check(meta["timing"]["files_per_second"] == 0.0 and isinstance(meta["timing"]["files_per_second"], float),
      "files_per_second is 0.0")
check("scan_root_aliases" not in meta and "partition_mount_aliases" not in meta, "no alias keys")
check(doc["top_dirs"] == [], "no top dirs")
check(all(c["logical_bytes"] == 0 for c in doc["categories"]), "nothing charged")

check(status == 1, f"exit status {status} without a mount table")
check(open(os.path.join(work, "noproc.out"), "rb").read() == b"", "nothing on standard output")
lines = [line for line in open(os.path.join(work, "noproc.err")).read().splitlines()
         if not line.startswith("==")]  # sanitizer warnings about the missing /proc
check(len(lines) == 2 and re.match(r"^\[\d\d:\d\d:\d\d\] init +initializing scanner \(files:0 0\.0% elapsed:\d+s\)$", lines[0])
      and lines[1] == "Error: open mountinfo: /proc/self/mountinfo", f"error output {lines}")

finish()
PYTHON
