#!/usr/bin/env bash
# Where `scan --export` (and `report -o`, `diff -o`, which share its writer)
# may write, on a fake immutable system, run as root:
# - an export that is where the document goes is refused before the scan:
#   standard output redirected onto the export (also through a link),
#   /dev/stdout and /proc/self/fd/1 into a file and into a pipe;
# - a symbolic link made by uid 1000 in /tmp to root's 0600 file, dangling
#   into /root, or to /root with a report's missing directories below it,
#   is not followed: the file stays as it was, nothing is created in /root,
#   and the error says why; a user's link to her own file is followed;
# - a new export is created 0600; a replaced export, report or comparison
#   keeps the old file's mode and owner;
# - kernel file systems below a root (mqueue, proc) are marked excluded
#   "kernfs" in the export, without their entries, and the document stays
#   the one of a scan without --export.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

if ! command -v setpriv >/dev/null; then
  [[ "${CI:-}" == "true" ]] && fail "setpriv is missing (scripts/setup.sh --tests installs it)"
  echo "SKIP: setpriv is missing"
  exit 77
fi
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
P=$R/persistent
mkdir -p "$R/out" "$R/root" "$P/data/sub" "$R/tmp"
chmod 1777 "$R/tmp"
chmod 0700 "$R/root"
head -c 5000 /dev/zero >"$P/data/a.bin"
head -c 3000 /dev/zero >"$P/data/sub/b.bin"
echo secret-content >"$R/root/target"
chmod 0600 "$R/root/target"
umask 022

scanner=(/usr/bin/env PROGRESS=false /koru/koru-scanner)
as_user() { # command...: run inside the fake root as uid 1000
  in_fake_root setpriv --reuid 1000 --regid 1000 --clear-groups "$@"
}
# Runs `bash -c SCRIPT` inside the fake root; its standard error goes to
# $FAKE_WORK/err and its status to $status.
run_root() {
  status=0
  in_fake_root /usr/bin/bash -c "set -o pipefail; $1" 2>"$FAKE_WORK/err" || status=$?
}
expect_refusal() { # what, expected standard error
  [[ $status -eq 1 ]] || fail "$1: exit status $status, standard error: $(cat "$FAKE_WORK/err")"
  [[ "$(cat "$FAKE_WORK/err")" == "$2" ]] || fail "$1: standard error: $(cat "$FAKE_WORK/err")"
}

# The export where the document goes.
onto_stdout="is the same file as standard output"
run_root "/koru/koru-scanner scan --export /out/d.json >/out/d.json"
expect_refusal "the export redirected onto" \
  "Error: the export would replace the document: /out/d.json $onto_stdout"
[[ ! -s "$R/out/d.json" ]] || fail "the refused export wrote into /out/d.json"
ln -s d.json "$R/out/link.json"
run_root "/koru/koru-scanner scan --export /out/link.json >/out/d.json"
expect_refusal "through a link" \
  "Error: the export would replace the document: /out/link.json $onto_stdout"
for name in /dev/stdout /proc/self/fd/1; do
  run_root "PROGRESS=false /koru/koru-scanner scan --export $name >/out/file.txt"
  expect_refusal "$name into a file" "Error: the export would replace the document: $name $onto_stdout"
  [[ ! -s "$R/out/file.txt" ]] || fail "$name into a file: $(head -c 200 "$R/out/file.txt")"
  run_root "PROGRESS=false /koru/koru-scanner scan --export $name | cat >/out/piped.txt"
  expect_refusal "$name into a pipe" "Error: the export would replace the document: $name $onto_stdout"
  [[ ! -s "$R/out/piped.txt" ]] || fail "$name into a pipe: $(head -c 200 "$R/out/piped.txt")"
done

# A user's links in /tmp.
as_user ln -s /root/target /tmp/x.json
as_user ln -s /root/new.json /tmp/y.json
as_user ln -s /root /tmp/dir-link
as_user bash -c 'echo mine >/tmp/mine.json && chmod 0644 /tmp/mine.json && ln -s /tmp/mine.json /tmp/z.json'
in_fake_root "${scanner[@]}" scan >"$FAKE_WORK/doc.json"
cp "$FAKE_WORK/doc.json" "$R/out/doc.json"
cp "$FAKE_WORK/doc.json" "$R/out/doc2.json"
root_listing=$(ls -la --time-style=full-iso "$R/root")
refusal="the symbolic link /tmp/x.json is owned by uid 1000, neither root nor the owner of /root/target (uid 0), so it is not followed"
dangling="the symbolic link /tmp/y.json is owned by uid 1000, neither root nor the owner of /root/new.json (uid 0), so it is not followed"
run_root "PROGRESS=false /koru/koru-scanner scan --export /tmp/x.json >/dev/null"
expect_refusal "a user's link to root's file" "Error: cannot write /tmp/x.json: $refusal"
run_root "PROGRESS=false /koru/koru-scanner scan --export /tmp/y.json >/dev/null"
expect_refusal "a user's dangling link into /root" "Error: cannot write /tmp/y.json: $dangling"
run_root "/koru/koru-scanner report --lang en -i /out/doc.json -o /tmp/x.json"
expect_refusal "report -o through a user's link" "Error: $refusal"
run_root "/koru/koru-scanner diff --lang en -o /tmp/y.json /out/doc.json /out/doc2.json"
expect_refusal "diff -o through a user's dangling link" "Error: $dangling"
run_root "/koru/koru-scanner report --lang en -i /out/doc.json -o /tmp/dir-link/made/r.txt"
expect_refusal "report -o below a user's link to /root" \
  "Error: the symbolic link /tmp/dir-link is owned by uid 1000, neither root nor the owner of /root (uid 0), so it is not followed"
[[ "$(cat "$R/root/target")" == secret-content ]] || fail "root's file was written through a user's link"
[[ "$(ls -la --time-style=full-iso "$R/root")" == "$root_listing" ]] ||
  fail "/root changed: $(ls -la "$R/root")"
[[ -L "$R/tmp/x.json" && -L "$R/tmp/y.json" ]] || fail "the user's links were replaced"
run_root "PROGRESS=false /koru/koru-scanner scan --export /tmp/z.json >/dev/null"
[[ $status -eq 0 ]] || fail "a user's link to her own file: $(cat "$FAKE_WORK/err")"
[[ -L "$R/tmp/z.json" && "$(stat -c '%a %u %g' "$R/tmp/mine.json")" == "644 1000 1000" ]] ||
  fail "through a user's link to her own file: $(stat -c '%a %u %g' "$R/tmp/mine.json")"
head -c 2 "$R/tmp/mine.json" | grep -q '^\[1' || fail "the export did not replace the user's own file"

# Modes: new and replaced.
run_root "PROGRESS=false /koru/koru-scanner scan --export /out/new.json >/dev/null"
[[ $status -eq 0 && "$(stat -c %a "$R/out/new.json")" == 600 ]] ||
  fail "a new export: status $status, mode $(stat -c %a "$R/out/new.json" 2>/dev/null)"
for name in kept.json report.txt diff.txt; do
  echo old >"$R/out/$name"
  chmod 0640 "$R/out/$name"
  chown 1000:1000 "$R/out/$name"
done
old_inode=$(stat -c %i "$R/out/kept.json")
run_root "PROGRESS=false /koru/koru-scanner scan --export /out/kept.json >/dev/null &&
  /koru/koru-scanner report --lang en -i /out/doc.json -o /out/report.txt &&
  /koru/koru-scanner diff --lang en -o /out/diff.txt /out/doc.json /out/doc2.json"
[[ $status -eq 0 ]] || fail "replacing files: $(cat "$FAKE_WORK/err")"
for name in kept.json report.txt diff.txt; do
  [[ "$(stat -c '%a %u %g' "$R/out/$name")" == "640 1000 1000" ]] ||
    fail "replaced $name: $(stat -c '%a %u %g' "$R/out/$name")"
  [[ "$(cat "$R/out/$name")" != old ]] || fail "$name was not replaced"
done
[[ $(stat -c %i "$R/out/kept.json") != "$old_inode" ]] || fail "the export was rewritten in place"

# Kernel file systems below a root.
mkdir -p "$P/data/queues" "$P/data/proc"
mount -t mqueue koru-mqueue "$P/data/queues"
: >"$P/data/queues/q1"
in_fake_root "${scanner[@]}" scan --workers 2 >"$FAKE_WORK/plain.json"
in_fake_root "${scanner[@]}" scan --workers 2 --export /out/queues.json >"$FAKE_WORK/exported.json"
mount -t proc proc "$P/data/proc"
in_fake_root "${scanner[@]}" scan --workers 2 --export /out/proc.json >"$FAKE_WORK/with-proc.json"

python3 - "$FAKE_WORK" "$R/out" <<'PYTHON'
import json, os, sys
work, out = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def without_volatile(doc):
    doc.pop("timestamp")
    for key in ("timing", "root_elapsed_ms"):
        doc["meta"].pop(key, None)
    return doc


def find(tree, path):
    node = tree
    for part in path:
        children = node[1:] if isinstance(node, list) else []
        found = [c for c in children if (c[0] if isinstance(c, list) else c)["name"] == part]
        if not found:
            return None
        node = found[0]
    return node


check(without_volatile(load(f"{work}/plain.json")) == without_volatile(load(f"{work}/exported.json")),
      "the document with --export is not the one without")
for name, mounts in (("queues", ["queues"]), ("proc", ["queues", "proc"])):
    export = load(f"{out}/{name}.json")
    # The one root is the top, named by its path.
    data = export[3]
    check(isinstance(data, list) and data[0]["name"] == "/persistent/data",
          f"{name}: the top is not /persistent/data: {str(data)[:300]}")
    if not isinstance(data, list):
        continue
    for mount in mounts:
        # A directory that was not entered: its own item and nothing else.
        item = find(data, [mount])
        check(isinstance(item, list) and len(item) == 1 and item[0].get("excluded") == "kernfs",
              f"{name}: {mount} is {json.dumps(item)[:300]}")
    check(find(data, ["sub", "b.bin"]) is not None, f"{name}: the rest of the root is missing")
with_proc = load(f"{work}/with-proc.json")
check(with_proc["meta"]["scanned_files"] > load(f"{work}/plain.json")["meta"]["scanned_files"],
      "the scan no longer counts the files of a proc below a root")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
PYTHON
echo "PASS: refusals, links, modes and kernel file systems"
