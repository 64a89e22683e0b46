#!/usr/bin/env bash
# The scan flow of the driver on a fake system: progress lines, compact and
# pretty documents, built-in values without a subcommand, and a closed pipe.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root
mount_ext4_image "$FAKE_ROOT/persistent" 16
mkdir -p "$FAKE_ROOT/persistent/ostree/data" "$FAKE_ROOT/home/user1"
head -c 100000 /dev/zero >"$FAKE_ROOT/home/user1/file"

passed=0
OUT=$FAKE_WORK/out
ERR=$FAKE_WORK/err

# Runs koru-scanner in the fake root with exactly the given environment
# (NAME=value words), then "--", then the arguments.
scanner() {
  local environment=()
  while [[ $1 != -- ]]; do
    environment+=("$1")
    shift
  done
  shift
  set +e
  in_fake_root env -i "${environment[@]}" /koru/koru-scanner "$@" >"$OUT" 2>"$ERR"
  status=$?
  set -e
}

progress_line='^\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\] [a-z_]+ +[a-z ]+ \((files:[0-9]+|[0-9]+/[0-9]+) [0-9]+\.[0-9]% elapsed:[0-9]+s\)$'

# Without a subcommand the environment is not read: progress and pretty output.
scanner PRETTY=false PROGRESS=false TOP=abc MODE=bogus -- 
[[ $status -eq 0 ]] || fail "no subcommand: status $status: $(cat "$ERR")"
[[ $(wc -l <"$ERR") -ge 3 ]] || fail "no subcommand: too few progress lines"
grep -Evq "$progress_line" "$ERR" && fail "no subcommand: malformed progress line: $(grep -Ev "$progress_line" "$ERR" | head -1)"
head -1 "$ERR" | grep -Eq '^\[..:..:..\] init           initializing scanner \(files:0 0\.0% elapsed:0s\)$' ||
  fail "no subcommand: first line is $(head -1 "$ERR")"
tail -1 "$ERR" | grep -Eq '^\[..:..:..\] done           scan done \(files:[0-9]+ 100\.0% elapsed:[0-9]+s\)$' ||
  fail "no subcommand: last line is $(tail -1 "$ERR")"
[[ $(head -1 "$OUT") == '{' && $(wc -l <"$OUT") -gt 1 ]] || fail "no subcommand: document is not pretty"
[[ $(tail -c 2 "$OUT" | od -An -c | tr -d ' ') == '}\n' ]] || fail "no subcommand: document does not end with one line feed"
python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$OUT" || fail "no subcommand: document is not JSON"
passed=$((passed + 1))

# Compact output on one line and silent progress come only from the environment.
scanner PRETTY=false PROGRESS=false -- scan
[[ $status -eq 0 ]] || fail "compact: status $status: $(cat "$ERR")"
[[ ! -s $ERR ]] || fail "compact: standard error is not empty: $(cat "$ERR")"
[[ $(wc -l <"$OUT") -eq 1 && $(tail -c 1 "$OUT" | od -An -c | tr -d ' ') == '\n' ]] ||
  fail "compact: the document is not one line with one line feed"
python3 - "$OUT" <<'PY' || fail "compact: the document is not compact JSON"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
json.loads(text)
assert text.startswith('{"timestamp":"'), text[:40]
PY
passed=$((passed + 1))

# The scan's options come from the command line; fallbacks make them usable.
scanner TOP=abc PROGRESS=false -- scan --top 0 --threshold-mib=-1 --workers 0 --mode " Immutable "
[[ $status -eq 0 ]] || fail "options: status $status: $(cat "$ERR")"
python3 - "$OUT" <<'PY' || fail "options: unexpected document"
import json, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
assert document["meta"]["scan_mode"] == "immutable", document["meta"]["scan_mode"]
PY
passed=$((passed + 1))

# A bad mode stops before the scan: one error line, no progress, no document.
scanner -- scan --mode bogus
[[ $status -eq 1 ]] || fail "bad mode: status $status"
[[ ! -s $OUT ]] || fail "bad mode: standard output is not empty"
[[ $(cat "$ERR") == 'Error: unsupported scan mode "bogus" (expected: full|immutable)' ]] ||
  fail "bad mode: standard error is $(cat "$ERR")"
passed=$((passed + 1))

# A document written by scan reads back as a report.
scanner PROGRESS=false -- scan
cp "$OUT" "$FAKE_ROOT/tmp/doc.json"
scanner -- report --lang en -i /tmp/doc.json -o /tmp/new/dir/report.txt
[[ $status -eq 0 ]] || fail "report: status $status: $(cat "$ERR")"
grep -q 'KORU human readable report' "$FAKE_ROOT/tmp/new/dir/report.txt" || fail "report: no report written"
passed=$((passed + 1))

# Standard output closed at the other end: an ordinary error, status 1.
python3 - "$FAKE_ROOT" <<'PY' || fail "closed pipe"
import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)
run = subprocess.run(["chroot", sys.argv[1], "env", "-i", "PROGRESS=false", "/koru/koru-scanner", "scan"],
                     stdout=write_end, stderr=subprocess.PIPE)
assert run.returncode == 1, run.returncode
assert run.stderr == b"Error: Broken pipe (os error 32)\n", run.stderr
PY
passed=$((passed + 1))

echo "$passed passed, 0 failed"
