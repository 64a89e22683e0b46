#!/usr/bin/env bash
# The bash completion, loaded after bash-completion's own functions as the
# package would have it: the candidates it offers for a few command lines,
# split into words the way bash splits them (at spaces and at '=').
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/reports"
touch "$work/doc.json" "$work/old.json"
cd "$work"
[[ -n "${KORU_SCANNER:-}" && -x "${KORU_SCANNER}" ]] || {
  echo "FAIL: KORU_SCANNER must name the binary"
  exit 1
}

set +eu
source /usr/share/bash-completion/bash_completion
source "$root/completion/koru-scanner.bash"
set -eu
[[ $(complete -p koru-scanner) == "complete -F _koru_scanner koru-scanner" ]] || {
  echo "FAIL: the script does not register the completion"
  exit 1
}

passed=0
failures=0
# check LINE EXPECTED... [-- UNEXPECTED...]
check() {
  local line=$1 word expected=() unexpected=() in_unexpected=0
  shift
  for word in "$@"; do
    if [[ $word == -- ]]; then
      in_unexpected=1
    elif ((in_unexpected)); then
      unexpected+=("$word")
    else
      expected+=("$word")
    fi
  done
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *[' ='] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  set +eu
  _koru_scanner koru-scanner "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  set -eu
  local got=" ${COMPREPLY[*]} "
  for word in "${expected[@]}"; do
    if [[ $got != *" $word "* ]]; then
      echo "FAIL: [$line] lacks $word:$got"
      failures=$((failures + 1))
      return
    fi
  done
  for word in "${unexpected[@]}"; do
    if [[ $got == *" $word "* ]]; then
      echo "FAIL: [$line] offers $word:$got"
      failures=$((failures + 1))
      return
    fi
  done
  passed=$((passed + 1))
}

check 'koru-scanner ' scan report diff reclaim browse
check 'koru-scanner re' report reclaim -- scan diff
check 'koru-scanner scan --' --pretty --top --workers --threshold-mib --mode --progress --help -- --input --lang
check 'koru-scanner scan --top 3 --' --workers -- --top
check 'koru-scanner scan --mode ' full immutable
check 'koru-scanner scan --tree --' --tree-min-mib --workers -- --tree --depth
check 'koru-scanner scan --exp' --explain-gap --export --
check 'koru-scanner report --' --depth --format -- --tree --tree-min-mib
check 'koru-scanner scan --mode=' full immutable
check 'koru-scanner scan --mode=im' immutable -- full
check 'koru-scanner report -' -i --input -o --output --lang --format -- --mode --json
check 'koru-scanner report --lang ' en zh
check 'koru-scanner report --format ' text html
check 'koru-scanner report -i ' doc.json old.json reports
check 'koru-scanner report --output=d' doc.json -- old.json
check 'koru-scanner diff --' --json --lang --output -- --input --format
check 'koru-scanner diff ' doc.json old.json
check 'koru-scanner diff old.json ' doc.json
check 'koru-scanner reclaim --' --json --lang --output -- --input
check 'koru-scanner reclaim -o ' doc.json reports
check 'koru-scanner browse --' --file --lang --mode --workers -- --json --output
check 'koru-scanner browse -f ' doc.json old.json reports
check 'koru-scanner browse ' reports -- doc.json
check 'koru-scanner scan --export ' doc.json reports

# Every option that the help lists is offered.
for subcommand in scan report diff reclaim browse; do
  mapfile -t options < <("$KORU_SCANNER" "$subcommand" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | tr ',' '\n' | tr -d ' ')
  check "koru-scanner $subcommand -" "${options[@]}"
done

echo "$passed passed, $failures failed"
((failures == 0))
