#!/usr/bin/env bash
# The `diff` command as a process: both output forms and languages against
# the golden files, standard input, output files, the language rule, and the
# exit status and message of every kind of bad input.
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
