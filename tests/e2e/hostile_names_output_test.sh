#!/usr/bin/env bash
# Names a hostile user gives files, through every text output of the real
# binary: a fake system whose /home holds a 3 MiB file under each name (C0
# and C1 controls, DEL, a line feed, bytes that are not UTF-8, bidirectional
# controls, line separators; alone and beside CJK) is scanned with a tree
# before and after each file grows; the text report and the diff text in
# both languages, and the error lines that quote a name or a document's
# value, must carry no byte below 0x20 but their own line feeds, no DEL, no
# raw C1 or bidirectional control, and show each name's escape on its own
# line. The JSON of diff keeps the names as they are, escaped as JSON.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
mount_ext4_image "$R/persistent" 200 -b 4096 -E lazy_itable_init=0,lazy_journal_init=0
mkdir -p "$R/persistent/home" "$R/home"
mount --bind "$R/persistent/home" "$R/home"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$R" "$FAKE_WORK" <<'PYTHON'
import json
import os
import subprocess
import sys

from checks import check, finish

root, work = sys.argv[1], sys.argv[2]
MiB = 1 << 20

# (name as bytes, how a terminal output shows it)
NAMES = [
    (b"\x1b[31mRED\x1b[0m\x07bell", r"\x1b[31mRED\x1b[0m\x07bell"),
    (b"\x1b]0;PWNED\x07\x1b[2J", r"\x1b]0;PWNED\x07\x1b[2J"),
    (b"line\nbreak", r"line\nbreak"),
    (b"tab\tcr\r", r"tab\tcr\r"),
    (b"del\x7f", r"del\x7f"),
    ("c1\u0085\u009b".encode(), r"c1\u0085\u009b"),
    ("evil\u202egpj.exe".encode(), r"evil\u202egpj.exe"),
    ("\u061c\u200e\u200f".encode(), r"\u061c\u200e\u200f"),
    ("\u202a\u202b\u202c\u202d".encode(), r"\u202a\u202b\u202c\u202d"),
    ("\u2066\u2067\u2068\u2069".encode(), r"\u2066\u2067\u2068\u2069"),
    ("ls\u2028ps\u2029".encode(), r"ls\u2028ps\u2029"),
]
CJK = "照片".encode()
NAMES += [(CJK + raw + CJK, "照片" + shown + "照片") for raw, shown in NAMES]
# Not UTF-8: the document holds such a name with U+FFFD in its place.
BAD = [b"bad\xff\xfe", b"cut\xe6\x95"]

BIDI = {0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A), 0x2028, 0x2029}


def problems(data):
    """What in `data` must not reach a terminal."""
    found = []
    for i, byte in enumerate(data):
        if (byte < 0x20 and byte != 0x0A) or byte == 0x7F:
            found.append(f"byte {byte:#04x} at {i}")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        return found + [f"not UTF-8: {error}"]
    for i, c in enumerate(text):
        if 0x80 <= ord(c) <= 0x9F or ord(c) in BIDI:
            found.append(f"U+{ord(c):04X} at character {i}")
    return found


def run(*args, check_status=True):
    done = subprocess.run(["chroot", root, "/usr/bin/env", "-i", "PROGRESS=false",
                           "/koru/koru-scanner", *args], capture_output=True)
    return done


def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "ab") as out:
        out.write(b"\0" * size)


home = os.fsencode(root) + b"/persistent/home/u"
for raw, _ in NAMES:
    write(home + b"/" + raw + b"/" + raw, 3 * MiB)
for raw in BAD:
    write(home + b"/" + raw + b"/f", 3 * MiB)

scan = ["scan", "--tree", "--tree-min-mib", "2", "--top", "100", "--workers", "2"]
old = run(*scan)
check(old.returncode == 0, f"first scan: {old.stderr!r}")
for raw, _ in NAMES:
    write(home + b"/" + raw + b"/" + raw, 2 * MiB)
new = run(*scan)
check(new.returncode == 0, f"second scan: {new.stderr!r}")
for name, document in (("old.json", old.stdout), ("new.json", new.stdout)):
    with open(os.path.join(root, "tmp", name), "wb") as out:
        out.write(document)

def named_under(lines, parent, name):
    """Whether a line names `name` one level in under a line naming `parent`."""
    for above, below in zip(lines, lines[1:]):
        depth = len(above) - len(above.lstrip(" "))
        if (above[depth:].startswith("- " + parent + ":") and
                below.startswith(" " * (depth + 2) + "- " + name + ":")):
            return True
    return False


outputs = {}
for lang in ("en", "zh"):
    outputs[f"report --lang {lang}"] = run("report", "--lang", lang, "-i", "/tmp/new.json")
    outputs[f"diff --lang {lang}"] = run("diff", "--lang", lang, "/tmp/old.json", "/tmp/new.json")
for what, done in outputs.items():
    check(done.returncode == 0, f"{what}: status {done.returncode}: {done.stderr!r}")
    check(problems(done.stdout) == [], f"{what}: {problems(done.stdout)[:5]}")
    check(problems(done.stderr) == [], f"{what} (standard error): {problems(done.stderr)[:5]}")
    text = done.stdout.decode("utf-8", "replace")
    lines = text.split("\n")
    for raw, shown in NAMES:
        path = "/home/u/" + shown + "/" + shown
        if what.startswith("report"):
            # The tree names the file on a line of its own, one level in
            # under its directory of the same name.
            check(named_under(lines, shown, shown), f"{what}: no line for {path}")
        else:
            # The file's full path stands at the start of one line of its own.
            check(any(line.lstrip(" ").startswith("- " + path + " ") or
                      line.lstrip(" ").startswith("- " + path + ":") for line in lines),
                  f"{what}: no line for {path}")
    for raw in BAD if what.startswith("report") else []:
        shown = raw.decode("utf-8", "replace")
        check(named_under(lines, shown, "f"), f"{what}: no line for {shown!r}")

# JSON is not a terminal: the names stay as they are.
as_json = run("diff", "--json", "/tmp/old.json", "/tmp/new.json")
check(as_json.returncode == 0, f"diff --json: {as_json.stderr!r}")
try:
    comparison = json.loads(as_json.stdout)
    paths = {change["path"] for change in comparison["tree_changes"]}
    for raw, _ in NAMES:
        path = "/home/u/" + raw.decode() + "/" + raw.decode()
        check(path in paths, f"diff --json: {path!r} not among the tree changes")
    check("\u202e".encode() in as_json.stdout, "diff --json escapes U+202E")
except (ValueError, KeyError) as error:
    check(False, f"diff --json: {error}")

# Error lines quote at most 200 bytes of input, escaped, on one line.
long_name = "/tmp/" + "\x1b]0;PWNED\x07" + "x" * 300
errors = {
    "report with a bad language": run("report", "--lang", "e\x1b[2J\u202en", "-i", "/tmp/new.json"),
    "diff of a missing document": run("diff", long_name, "/tmp/new.json"),
    "scan with a bad mode": run("scan", "--mode", "\x1b[31m" + "m" * 400),
}
with open(os.path.join(root, "tmp", "bad-root.json"), "w") as out:
    document = json.loads(new.stdout)
    document["tree"][0]["path"] = "relative\x1b[2J\u202e"
    json.dump(document, out)
errors["report of a document with a bad root"] = run("report", "-i", "/tmp/bad-root.json")
for what, done in errors.items():
    line = done.stderr
    check(done.returncode != 0, f"{what}: status {done.returncode}")
    check(line.startswith(b"Error: ") and line.count(b"\n") == 1 and line.endswith(b"\n"),
          f"{what}: not one error line: {line!r}")
    check(problems(line) == [], f"{what}: {problems(line)[:5]} in {line!r}")
    check(b"\\x1b" in line, f"{what}: the escape is not shown: {line!r}")
check(b"\\u202e" in errors["report with a bad language"].stderr, "bad language: no \\u202e")
missing = errors["diff of a missing document"].stderr
# The first 200 bytes of the name: "/tmp/", ten of escape and bell, 185 of x.
check(b" /tmp/\\x1b]0;PWNED\\x07" + b"x" * 185 + b"...: " in missing, f"missing document: {missing!r}")
check(b"m" * 200 not in errors["scan with a bad mode"].stderr, "bad mode quotes over 200 bytes")
finish()
PYTHON
