#!/usr/bin/env bash
# The zsh completion, loaded by compinit in an interactive zsh on a
# pseudo-terminal: the candidates it offers for a few command lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/functions" "$work/files/reports"
cp "$root/completion/_koru-scanner" "$work/functions/"
touch "$work/files/doc.json" "$work/files/old.json"
[[ -n "${KORU_SCANNER:-}" && -x "${KORU_SCANNER}" ]] || {
  echo "FAIL: KORU_SCANNER must name the binary"
  exit 1
}
# The options that the help lists, one line per subcommand.
for subcommand in scan report diff reclaim browse; do
  echo "$subcommand" $("$KORU_SCANNER" "$subcommand" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | tr ',' ' ')
done >"$work/help_options"

exec zsh -f -s "$work" <<'ZSH'
work=$1
zmodload zsh/zpty
zmodload zsh/datetime
candidates=$work/candidates
failures=0
passed=0

zpty shell zsh -f -i
# Every match that the completion adds is also written to $candidates; after
# the completion, ^X^D writes DONE there, so the test knows it has finished.
zpty -w shell "PS1=''; RPS1=''; LISTMAX=100000; unsetopt auto_list list_beep beep; cd $work/files"
zpty -w shell "fpath=($work/functions \$fpath); autoload -Uz compinit; compinit -u -d $work/zcompdump"
zpty -w shell 'compadd() { if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi; local -a m; builtin compadd -O m "$@"; (( $#m )) && print -rl -- $m >>'$candidates'; builtin compadd "$@"; }'
zpty -w shell 'mark-done() { print DONE >>'$candidates' }; zle -N mark-done; bindkey "^X^D" mark-done'
zpty -w shell "print READY >|$work/ready"
deadline=$(( EPOCHREALTIME + 180 ))
until [[ -s $work/ready ]]; do
  (( EPOCHREALTIME < deadline )) || { print "FAIL: the shell did not start"; exit 1; }
  zpty -r -t shell >/dev/null 2>&1 || sleep 0.05
done

# complete LINE EXPECTED... [-- UNEXPECTED...]
complete() {
  local input=$1 expected=() unexpected=() word in_unexpected=0
  shift
  for word in "$@"; do
    if [[ $word == -- ]]; then in_unexpected=1; continue; fi
    (( in_unexpected )) && unexpected+=($word) || expected+=($word)
  done
  : >| $candidates
  zpty -w -n shell "$input"$'\t'$'\C-x\C-d'$'\C-u'
  local deadline=$(( EPOCHREALTIME + 20 ))
  until grep -qx DONE $candidates 2>/dev/null; do
    (( EPOCHREALTIME < deadline )) || { print -r -- "FAIL: [$input] no completion"; (( failures++ )); return; }
    zpty -r -t shell >/dev/null 2>&1 || sleep 0.05
  done
  local -a got=("${(@f)$(grep -vx DONE $candidates)}")
  for word in $expected; do
    (( ${got[(Ie)$word]} )) || { print -r -- "FAIL: [$input] lacks $word: $got"; (( failures++ )); return; }
  done
  for word in $unexpected; do
    (( ${got[(Ie)$word]} )) && { print -r -- "FAIL: [$input] offers $word: $got"; (( failures++ )); return; }
  done
  (( passed++ ))
}

complete 'koru-scanner ' scan report diff reclaim browse
complete 'koru-scanner re' report reclaim -- scan diff
complete 'koru-scanner scan --' --pretty --top --workers --threshold-mib --mode --progress --help -- --input --lang
complete 'koru-scanner scan --top 3 --' --workers -- --top
complete 'koru-scanner scan --mode ' full immutable
complete 'koru-scanner scan --tree --' --tree-min-mib --workers -- --tree --depth
complete 'koru-scanner scan --exp' --explain-gap --export --
complete 'koru-scanner report --' --depth --format -- --tree --tree-min-mib
complete 'koru-scanner scan --mode=' full immutable
complete 'koru-scanner report -' -i --input -o --output --lang --format -- --mode --json
complete 'koru-scanner report --lang ' en zh
complete 'koru-scanner report --format ' text html
complete 'koru-scanner report -i ' doc.json old.json reports
complete 'koru-scanner diff --' --json --lang --output -- --input --format
complete 'koru-scanner diff ' doc.json old.json
complete 'koru-scanner diff old.json ' doc.json
complete 'koru-scanner reclaim --' --json --lang --output -- --input
complete 'koru-scanner reclaim -o ' doc.json reports
complete 'koru-scanner browse --' --file --lang --mode --workers -- --json --output
complete 'koru-scanner browse -f ' doc.json old.json reports
complete 'koru-scanner browse ' reports -- doc.json

# Every option that the help lists is offered.
while read -r subcommand listed; do
  complete "koru-scanner $subcommand -" ${=listed}
done <$work/help_options

zpty -d shell
print "$passed passed, $failures failed"
(( failures == 0 ))
ZSH
