#!/usr/bin/env bash
# The manual page passes mandoc's checker without warnings and documents
# every subcommand and every option that the help lists.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
page=$root/doc/koru-scanner.1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -n "${KORU_SCANNER:-}" && -x "${KORU_SCANNER}" ]] || fail "KORU_SCANNER must name the binary"

# Style notes (such as cross references missing from this machine's manual
# database) are not warnings.
lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: ${lint:-status $?}"
passed=1

text=$(mandoc -T ascii "$page" | sed 's/.\x08//g')
for subcommand in scan report diff reclaim browse; do
  grep -q "^     koru-scanner .*$subcommand\|^     $subcommand " <<<"$text" ||
    fail "the page does not describe $subcommand"
  for option in $("$KORU_SCANNER" "$subcommand" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | grep -oE -- '--[a-z-]+$'); do
    [[ $option == --help ]] && continue
    grep -qE -- "(^| )$option( |$)" <<<"$text" || fail "the page does not describe $subcommand $option"
    passed=$((passed + 1))
  done
done
for variable in PRETTY TOP WORKERS THRESHOLD_MIB MODE PROGRESS INPUT OUTPUT LANG KORU_TREE \
  KORU_TREE_MIN_MIB KORU_DEPTH KORU_EXPORT KORU_EXPLAIN_GAP; do
  grep -qw "$variable" <<<"$text" || fail "the page does not name $variable"
done
grep -q "st_nlink" <<<"$text" || fail "the page does not define exclusive bytes"
passed=$((passed + 1))
echo "$passed passed, 0 failed"
