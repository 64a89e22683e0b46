#!/usr/bin/env bash
# The scan over a tree that fights back: directories that cannot be listed or
# searched (the scan runs as an unprivileged user for this), a chain of
# directories far deeper than PATH_MAX, a FIFO and a device node that would
# hang or misbehave if opened, and a directory link pointing outside. The scan
# must finish, count exactly the files it can reach, and never leave the tree.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
P=$R/persistent
mount_ext4_image "$P" 32 -E lazy_itable_init=0,lazy_journal_init=0

mkdir -p "$P/srv/open" "$P/srv/locked" "$P/srv/listonly" "$P/srv/searchonly" "$R/outside"
head -c 1000 /dev/zero >"$P/srv/open/f1"
head -c 2000 /dev/zero >"$P/srv/locked/hidden"
head -c 3000 /dev/zero >"$P/srv/listonly/hidden"
head -c 4000 /dev/zero >"$P/srv/searchonly/hidden"
head -c 5000 /dev/zero >"$P/secret-file"
head -c 6000 /dev/zero >"$R/outside/never"
chmod 000 "$P/srv/locked" "$P/secret-file"
chmod 644 "$P/srv/listonly"
chmod 311 "$P/srv/searchonly"
mkfifo "$P/srv/open/pipe"
mknod "$P/srv/open/tty" c 5 0
ln -s /outside "$P/srv/open/escape"

# 3000 nested directories: about 6000 bytes of path, beyond PATH_MAX.
PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$P/deep" <<'PYTHON'
import os, sys
os.mkdir(sys.argv[1])
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for _ in range(3000):
    os.mkdir("d", dir_fd=fd)
    next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = next_fd
bottom = os.open("bottom", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
os.write(bottom, b"x" * 7000)
os.close(bottom)
os.close(fd)
PYTHON
sync

scan_as() {
  local name=$1
  shift
  timeout 100 chroot "$FAKE_ROOT" "$@" /usr/bin/env PROGRESS=false /koru/koru-scanner scan \
    >"$FAKE_WORK/$name.json" 2>"$FAKE_WORK/$name.err" ||
    fail "$name scan failed: $(cat "$FAKE_WORK/$name.err")"
}
scan_as root
scan_as nobody /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK" <<'PYTHON'
import json, os, sys
work = sys.argv[1]
from checks import check, finish



def load(name):
    with open(os.path.join(work, name + ".json")) as document:
        return json.load(document)


# Sizes of what each scan can reach: root bypasses permissions, nobody does not.
expected = {
    "root": [1000, 2000, 3000, 4000, 5000, 7000],
    "nobody": [1000, 5000, 7000],
}
for name, sizes in expected.items():
    doc = load(name)
    other = doc["categories"][-1]
    check(doc["meta"]["scanned_files"] == len(sizes), f"{name}: scanned_files {doc['meta']['scanned_files']}")
    check(other["logical_bytes"] == sum(sizes), f"{name}: other logical {other['logical_bytes']}")
    check(doc["meta"]["scan_roots"] == ["/persistent/deep", "/persistent/lost+found",
                                        "/persistent/secret-file", "/persistent/srv"],
          f"{name}: scan_roots {doc['meta']['scan_roots']}")
    deep = [d for d in doc["top_dirs"] if d["path"] == "/persistent/deep"]
    check(deep and deep[0]["logical_bytes"] == 7000, f"{name}: the file below the deep chain is counted")
    check(all(d["logical_bytes"] != 6000 for d in doc.get("other_top_dirs", [])), f"{name}: never left the tree")
    check(open(os.path.join(work, name + ".err")).read() == "", f"{name}: nothing on standard error")

finish()
PYTHON
