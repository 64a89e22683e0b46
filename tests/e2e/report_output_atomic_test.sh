#!/usr/bin/env bash
# `report -o` replaces a report file whole or not at all. On a tiny tmpfs the
# new report does not fit: the run fails with the system's message, the old
# report stays byte for byte, and the directory gains nothing. A run killed at
# random moments leaves either the old or the new report, never a part of one.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"

WORK=$(mktemp -d /tmp/koru-atomic.XXXXXX)
trap 'umount -l "$WORK/small" "$WORK/roomy" 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/small" "$WORK/roomy"
mount -t tmpfs -o size=128k koru-small "$WORK/small"
mount -t tmpfs -o size=64m koru-roomy "$WORK/roomy"

echo '{"timestamp":"x","partitions":[],"categories":[]}' >"$WORK/minimal.json"
# About 350 KB of report text, and ten times that for the kill loop.
python3 - "$WORK" <<'PYTHON'
import json, sys
for name, count in (("big", 3000), ("huge", 30000)):
    doc = {"timestamp": "x", "partitions": [], "categories": [],
           "recommendations": [{"level": "safe", "title": f"t{i}", "message": "m" * 100}
                               for i in range(count)]}
    with open(f"{sys.argv[1]}/{name}.json", "w") as out:
        json.dump(doc, out)
PYTHON

report() {
  "$KORU_SCANNER" report --lang en -i "$1" -o "$2"
}

# Disk full, over an existing report and at a new path.
report "$WORK/minimal.json" "$WORK/small/r.txt"
cp "$WORK/small/r.txt" "$WORK/old.txt"
listing=$(ls -A "$WORK/small")
for target in r.txt new.txt; do
  status=0
  report "$WORK/big.json" "$WORK/small/$target" 2>"$WORK/err" || status=$?
  [[ $status -eq 1 ]] || fail "disk full ($target): exit status $status"
  [[ "$(cat "$WORK/err")" == "Error: No space left on device (os error 28)" ]] ||
    fail "disk full ($target): standard error: $(cat "$WORK/err")"
  cmp -s "$WORK/small/r.txt" "$WORK/old.txt" || fail "disk full ($target): the old report changed"
  [[ "$(ls -A "$WORK/small")" == "$listing" ]] ||
    fail "disk full ($target): the directory now holds: $(ls -A "$WORK/small")"
done
[[ $(df --output=used -k "$WORK/small" | tail -1) -le 8 ]] || fail "disk full: space still held"

# Killed at random moments: old or new report, never a part, never a stray file.
start=$(date +%s%N)
report "$WORK/huge.json" "$WORK/new.txt"
span_ms=$((($(date +%s%N) - start) / 1000000))
outcomes=""
for round in $(seq 1 12); do
  report "$WORK/minimal.json" "$WORK/roomy/r.txt"
  # The program itself, not a subshell around it, is the one killed.
  "$KORU_SCANNER" report --lang en -i "$WORK/huge.json" -o "$WORK/roomy/r.txt" &
  victim=$!
  sleep "$(awk -v r="$RANDOM" -v span="$span_ms" 'BEGIN { printf "%.3f", r / 32767 * span / 1000 }')"
  kill -KILL "$victim" 2>/dev/null || true
  wait "$victim" 2>/dev/null || true
  # Between naming the finished file and putting it in place there is no
  # other step; a kill that lands just there leaves the whole new report
  # under its temporary name beside the old one, and only then.
  listing=$(ls -A "$WORK/roomy")
  if [[ $listing != "r.txt" ]]; then
    stray=.r.txt.tmp-$victim-0
    [[ $listing == "$(printf '%s\nr.txt' "$stray")" ]] ||
      fail "kill $round: the directory holds: $listing"
    cmp -s "$WORK/roomy/$stray" "$WORK/new.txt" ||
      fail "kill $round: $stray is not the whole new report"
    cmp -s "$WORK/roomy/r.txt" "$WORK/old.txt" ||
      fail "kill $round: $stray is left beside a new report"
    rm "$WORK/roomy/$stray"
    outcomes+=l
    continue
  fi
  if cmp -s "$WORK/roomy/r.txt" "$WORK/old.txt"; then
    outcomes+=o
  elif cmp -s "$WORK/roomy/r.txt" "$WORK/new.txt"; then
    outcomes+=n
  else
    fail "kill $round: the report is neither the old nor the new one"
  fi
done
echo "PASS: disk full twice; 12 kills (o = old kept, n = new in place, l = new one named, not yet in place): $outcomes"
