#!/usr/bin/env bash
# scripts/scan.sh on a first run: whatever the set-up step and the build
# print goes to standard error, so standard output holds only what
# koru-scanner writes and `./scripts/scan.sh > doc.json` saves a valid
# document. A stand-in set-up step prints like apt-get does on a fresh
# machine; the build is the real one, in the build directory of the binary
# under test, where it has nothing left to do.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/e2e/lib/fake_system.sh"
[[ -n "${KORU_SCANNER:-}" && -x "${KORU_SCANNER}" ]] || fail "KORU_SCANNER must name the binary"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/setup.sh" <<'SETUP'
#!/usr/bin/env bash
echo "Selecting previously unselected package libcli11-dev."
echo "Unpacking libcli11-dev (2.1.2+ds-1) ..."
echo "Setting up libcli11-dev (2.1.2+ds-1) ..."
echo "debconf: delaying package configuration" >&2
SETUP
chmod +x "$work/setup.sh"

run_script() {
  KORU_SETUP=$work/setup.sh KORU_BUILD_DIR=$(dirname "$KORU_SCANNER") PROGRESS=false \
    "$root/scripts/scan.sh" "$@" >"$work/out" 2>"$work/err"
}

passed=0
run_script scan --mode immutable || fail "scan: status $?: $(cat "$work/err")"
python3 - "$work/out" <<'PY' || fail "scan: standard output is not the document alone: $(head -c 300 "$work/out")"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
document = json.loads(text)
assert text.startswith("{\n") and text.endswith("}\n"), repr(text[:20])
assert document["meta"]["scan_mode"] == "immutable"
PY
grep -q '^Selecting previously unselected package' "$work/err" || fail "scan: the set-up output is not on standard error"
grep -q '^debconf: delaying' "$work/err" || fail "scan: the set-up's standard error is lost"
passed=$((passed + 1))

# Arguments pass through: the report of that document is exactly what the
# binary itself writes.
cp "$work/out" "$work/doc.json"
run_script report --lang en -i "$work/doc.json" || fail "report: status $?: $(cat "$work/err")"
"$KORU_SCANNER" report --lang en -i "$work/doc.json" >"$work/expected"
cmp -s "$work/out" "$work/expected" || fail "report: standard output differs from the binary's own"
passed=$((passed + 1))

echo "$passed passed, 0 failed"
