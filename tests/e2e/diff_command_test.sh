#!/usr/bin/env bash
# The `diff` command as a process: both output forms and languages against
# the golden files, standard input, output files, the language rule, the
# exit status and message of every kind of bad input, and trees that say
# less than both sides: a place below one cut, different cuts, one tree only,
# a root listed twice.
set -euo pipefail
[[ -n "${KORU_SCANNER:-}" && -x "${KORU_SCANNER}" ]] || { echo "FAIL: KORU_SCANNER must name the binary" >&2; exit 1; }
[[ -n "${KORU_TEST_DATA_DIR:-}" ]] || { echo "FAIL: KORU_TEST_DATA_DIR must be set" >&2; exit 1; }
DATA=$KORU_TEST_DATA_DIR/diff
WORK=$(mktemp -d /tmp/koru-diff.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/out
ERR=$WORK/err
passed=0
failed=0

# Runs koru-scanner with exactly the environment words before "--"; the status lands in $status.
run() {
  local environment=()
  while [[ $1 != -- ]]; do
    environment+=("$1")
    shift
  done
  shift
  set +e
  env -i "${environment[@]}" "$KORU_SCANNER" "$@" >"$OUT" 2>"$ERR"
  status=$?
  set -e
}

# expect NAME STATUS [STDOUT_FILE|-] [STDERR_TEXT]: the last run's status,
# standard output (byte for byte, "-" for empty) and standard error (exact).
expect() {
  local name=$1 want_status=$2 want_out=${3:--} want_err=${4:-}
  local problem=""
  [[ $status -eq $want_status ]] || problem+=" status $status (want $want_status);"
  if [[ $want_out == - ]]; then
    [[ ! -s $OUT ]] || problem+=" unexpected standard output;"
  else
    cmp -s "$OUT" "$want_out" || problem+=" standard output differs from $want_out;"
  fi
  [[ $(cat "$ERR") == "$want_err" ]] || problem+=" standard error is '$(cat "$ERR")';"
  if [[ -n $problem ]]; then
    echo "FAIL: $name:$problem"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

OLD=$DATA/old.json
NEW=$DATA/new.json
sums=$(sha256sum "$OLD" "$NEW")

run -- diff --lang en "$OLD" "$NEW"
expect "english text" 0 "$DATA/comparison_en.txt"
run -- diff "$OLD" "$NEW"
expect "chinese by default" 0 "$DATA/comparison_zh.txt"
run LANG=zh_CN.UTF-8 -- diff "$OLD" "$NEW"
expect "chinese from LANG" 0 "$DATA/comparison_zh.txt"
run LANG=C.UTF-8 -- diff "$OLD" "$NEW"
expect "LANG the report rejects gives english" 0 "$DATA/comparison_en.txt"
run -- diff --json "$OLD" "$NEW"
expect "json" 0 "$DATA/comparison.json"
run LANG=C -- diff --json --lang zh "$OLD" "$NEW"
expect "json whatever the language" 0 "$DATA/comparison.json"

run -- diff --lang C "$OLD" "$NEW"
expect "explicit unsupported language" 1 - "Error: unsupported report language: C"

set +e
env -i "$KORU_SCANNER" diff --lang en - "$NEW" <"$OLD" >"$OUT" 2>"$ERR"
status=$?
set -e
expect "old document from standard input" 0 "$DATA/comparison_en.txt"
set +e
env -i "$KORU_SCANNER" diff --json "$OLD" - <"$NEW" >"$OUT" 2>"$ERR"
status=$?
set -e
expect "new document from standard input" 0 "$DATA/comparison.json"

run -- diff --lang en -o "$WORK/deep/er/diff.txt" "$OLD" "$NEW"
expect "output file" 0 - ""
cmp -s "$WORK/deep/er/diff.txt" "$DATA/comparison_en.txt" || { echo "FAIL: output file content"; failed=$((failed + 1)); }
run OUTPUT="$WORK/env.json" -- diff --json "$OLD" "$NEW"
expect "output from OUTPUT" 0 - ""
cmp -s "$WORK/env.json" "$DATA/comparison.json" || { echo "FAIL: OUTPUT file content"; failed=$((failed + 1)); }

# Bad documents: which one failed and its file, then what is wrong with it.
printf '{"timestamp":"x"}' >"$WORK/partial.json"
: >"$WORK/empty.json"
printf ' \n\t' >"$WORK/blank.json"
printf '\xff' >"$WORK/binary.json"
# shellcheck disable=SC2016 # the backquotes are the reader's own
missing_partitions='missing field `partitions` at line 1 column 17'
run -- diff "$WORK/partial.json" "$NEW"
expect "old document invalid" 1 - "Error: old document $WORK/partial.json: not a scan document ($missing_partitions)"
run -- diff "$OLD" "$WORK/partial.json"
expect "new document invalid" 1 - "Error: new document $WORK/partial.json: not a scan document ($missing_partitions)"
run -- diff "$OLD" /etc/passwd
expect "new document not JSON" 1 - "Error: new document /etc/passwd: not a scan document (expected value at line 1 column 1)"
run -- diff "$WORK/empty.json" "$WORK/partial.json"
expect "old document empty" 1 - "Error: old document $WORK/empty.json: the document is empty"
run -- diff "$OLD" "$WORK/blank.json"
expect "new document blank" 1 - "Error: new document $WORK/blank.json: the document is empty"
run -- diff "$OLD" "$WORK/binary.json"
expect "new document not UTF-8" 1 - "Error: new document $WORK/binary.json: not a scan document (stream did not contain valid UTF-8 at line 1 column 1)"
run -- diff "$WORK/missing.json" "$NEW"
expect "old document missing" 1 - "Error: old document $WORK/missing.json: No such file or directory (os error 2)"
set +e
env -i "$KORU_SCANNER" diff "$OLD" - </dev/null >"$OUT" 2>"$ERR"
status=$?
set -e
expect "new document from empty standard input" 1 - "Error: new document (standard input): the document is empty"
run -- diff --lang C "$WORK/partial.json" "$NEW"
expect "a bad document before a bad language" 1 - "Error: old document $WORK/partial.json: not a scan document ($missing_partitions)"

# Trees: a figure the comparison does not know is never stated. A document
# with a partition /home and a tree given as JSON nodes [name, MiB, [children]]
# ("none" for no tree).
tree_document() { # file timestamp used_mib cut_mib tree_json
  python3 - "$@" <<'PYTHON'
import json, sys
path, timestamp, used, cut, tree = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
MiB = 1 << 20
def node(n, key):
    name, mib, children = n
    below = [node(c, "name") for c in children]
    files = 1 + sum(c["files"] for c in below)
    return {key: name, "physical_bytes": mib * MiB, "logical_bytes": mib * MiB, "files": files,
            "dirs": below, "large_files": []}
doc = {"timestamp": timestamp, "partitions": [{"mount": "/home", "device": "/dev/vdb", "fstype": "ext4",
       "total": 100 << 30, "used": used * MiB, "available": 50 << 30}], "categories": [],
       "meta": {"tree_min_mib": cut}}
if tree != "none":
    doc["tree"] = [node(n, "path") for n in json.loads(tree)]
json.dump(doc, open(path, "w"))
PYTHON
}
# expect_line NAME FILE LINE: the last run succeeded and FILE holds LINE as a whole line.
expect_line() {
  if [[ $status -ne 0 ]] || ! grep -qxF -- "$3" "$2"; then
    echo "FAIL: $1: status $status, no line '$3' in: $(cat "$2" "$ERR")"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}
T1=2026-03-01T00:00:00+00:00
T2=2026-03-08T00:00:00+00:00
# 60 MiB grew to 66 MiB under a cut of 64 MiB, while /home grew by 6 MiB.
tree_document "$WORK/cut-old.json" $T1 10000 64 '[["/home",1000,[["li",800,[["Pictures",500,[]]]]]]]'
tree_document "$WORK/cut-new.json" $T2 10006 64 '[["/home",1006,[["li",806,[["Pictures",506,[["2024",66,[]]]]]]]]]'
run -- diff --lang en "$WORK/cut-old.json" "$WORK/cut-new.json"
expect_line "a place below the old cut is a lower bound" "$OUT" \
  "- /home/li/Pictures/2024 (directory): below the cut → 66.00 MiB (at least +2.00 MiB over the cut)"
grep -q '; biggest growth: directory /home/li/Pictures (+6.00 MiB)$' "$OUT" ||
  { echo "FAIL: the summary names more than it knows: $(sed -n 3p "$OUT")"; failed=$((failed + 1)); }
run -- diff --json "$WORK/cut-old.json" "$WORK/cut-new.json"
if python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["tree_changes"] == [{"path": "/home/li/Pictures/2024", "kind": "dir", "old_physical": None,
    "new_physical": 66 << 20, "physical_delta": 2 << 20, "lower_bound": True}], d["tree_changes"]
assert d["biggest_growth"] == {"kind": "directory", "name": "/home/li/Pictures", "bytes": 6 << 20}, d["biggest_growth"]
' "$OUT"; then
  passed=$((passed + 1))
else
  echo "FAIL: lower bound in --json"
  failed=$((failed + 1))
fi

# Cut at 64 and at 256 MiB: 250 MiB became 50 MiB, which the coarser tree cannot show.
tree_document "$WORK/fine.json" $T1 10000 64 '[["/home",1000,[["big",250,[]]]]]'
tree_document "$WORK/coarse.json" $T2 9800 256 '[["/home",800,[]]]'
warning="warning: the trees were cut at different sizes (old 64.00 MiB, new 256.00 MiB), so changes at any depth are compared at 256.00 MiB and smaller ones are not shown"
run -- diff --lang en "$WORK/fine.json" "$WORK/coarse.json"
expect_line "different cuts are said, with both" "$OUT" "$warning"
expect_line "compared at the larger cut" "$OUT" "- none of at least 256.00 MiB"
run -- diff --json "$WORK/fine.json" "$WORK/coarse.json"
if python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert [w["code"] for w in d["warnings"]] == ["tree_cuts_differ"], d["warnings"]
assert "old 64.00 MiB, new 256.00 MiB" in d["warnings"][0]["message"], d["warnings"]
assert d["tree_changes"] == [], d["tree_changes"]
' "$OUT"; then
  passed=$((passed + 1))
else
  echo "FAIL: different cuts in --json"
  failed=$((failed + 1))
fi

# One tree only: the section is missing, and the text says why.
tree_document "$WORK/plain.json" $T1 10000 64 none
run -- diff --lang en "$WORK/plain.json" "$WORK/coarse.json"
expect_line "only the new document has a tree" "$OUT" \
  "warning: only the new document has a tree, so there are no changes at any depth: the old scan was taken without --tree"
run -- diff --lang en "$WORK/coarse.json" "$WORK/plain.json"
expect_line "only the old document has a tree" "$OUT" \
  "warning: only the old document has a tree, so there are no changes at any depth: the new scan was taken without --tree"

# A root listed twice would count twice: refused, with where.
tree_document "$WORK/twice.json" $T2 10000 64 '[["/home",1000,[]],["/home",1000,[]]]'
run -- diff "$WORK/cut-old.json" "$WORK/twice.json"
expect "a root listed twice" 1 - "Error: new document $WORK/twice.json: not a scan document (invalid value: \`tree\` holds the root \`/home\` twice, expected each root once at line 1 column 487)"
run -- report --lang en -i "$WORK/twice.json"
expect "report refuses it too" 1 - "Error: invalid value: \`tree\` holds the root \`/home\` twice, expected each root once at line 1 column 487"

# One file named as both documents says so, by its path or through links.
run -- diff "$OLD" "$OLD"
expect "the same path twice" 1 - "Error: the old and the new document are the same file: $OLD"
ln "$NEW" "$WORK/new-hard.json"
run -- diff "$WORK/new-hard.json" "$NEW"
expect "a hard link to the new document" 1 - "Error: the old and the new document are the same file: $WORK/new-hard.json and $NEW"

# The output never replaces a document.
cp "$OLD" "$WORK/old-copy.json"
run -- diff -o "$WORK/old-copy.json" "$WORK/old-copy.json" "$NEW"
expect "output onto the old document" 1 - "Error: the output would replace the old document: $WORK/old-copy.json is the same file as $WORK/old-copy.json"
cmp -s "$WORK/old-copy.json" "$OLD" || { echo "FAIL: the old document was replaced"; failed=$((failed + 1)); }
ln -s "$NEW" "$WORK/new-link.json"
run -- diff -o "$WORK/new-link.json" "$OLD" "$NEW"
expect "output onto the new document through a link" 1 - "Error: the output would replace the new document: $WORK/new-link.json is the same file as $NEW"
run -- diff -o "$WORK/new-hard.json" "$OLD" "$NEW"
expect "output onto the new document through a hard link" 1 - "Error: the output would replace the new document: $WORK/new-hard.json is the same file as $NEW"

# Usage errors exit 2 and say nothing on standard output.
for args in "diff" "diff $OLD" "diff - -" "diff $OLD $NEW extra" "diff --bogus $OLD $NEW"; do
  # shellcheck disable=SC2086
  run -- $args
  if [[ $status -ne 2 || -s $OUT || ! -s $ERR ]]; then
    echo "FAIL: usage error '$args': status $status"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done
run -- diff --help
if [[ $status -ne 0 || ! -s $OUT ]] || ! grep -q -- '--json' "$OUT"; then
  echo "FAIL: diff --help: status $status"
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

[[ $(sha256sum "$OLD" "$NEW") == "$sums" ]] || { echo "FAIL: a document was modified"; failed=$((failed + 1)); }
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
