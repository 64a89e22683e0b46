#!/usr/bin/env bash
# `browse -f` driven through tmux as a person would use it: the first screen
# sorted by size, Enter and Backspace, the sort keys, the details, a resize to
# 40x10 and below, names with control characters and invalid UTF-8 shown
# inert, and on q or a signal the terminal given back as it was (the screen
# before the browser, the same tty settings). Also the refusals: no terminal,
# a malformed file.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

if ! command -v tmux >/dev/null; then
  [[ "${CI:-}" == "true" ]] && fail "tmux is missing (scripts/setup.sh --tests installs it)"
  echo "SKIP: tmux is missing"
  exit 77
fi
[[ -n "${KORU_SCANNER:-}" && -x "$KORU_SCANNER" ]] || fail "KORU_SCANNER must name the binary"

WORK=$(mktemp -d /tmp/koru-browse-tmux.XXXXXX)
SOCKET=koru-browse-$$
WINDOWS=0
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] || rm -rf "$WORK"
}
trap cleanup EXIT

# An export of a home with a large file two levels down, names that would
# steer a terminal if printed raw (clear screen, set the title, move the
# cursor), a name that is not UTF-8, and a hard link.
python3 - "$WORK/home.json" <<'PYTHON'
import sys
esc = "\\u001b"
tree = (
    '[1,2,{"progname":"test","progver":"1","timestamp":1},\n'
    '[{"name":"/home/li","dev":2049},\n'
    '[{"name":"Downloads"},[{"name":"isos"},'
    '{"name":"debian.iso","asize":650117120,"dsize":650117120,"ino":10}],'
    '{"name":"notes.txt","asize":1000,"dsize":4096,"ino":11}],\n'
    '[{"name":"Music"},{"name":"a.flac","asize":30000000,"dsize":30000768,"ino":12},'
    '{"name":"b.flac","asize":20000000,"dsize":20000768,"ino":13}],\n'
    '{"name":"clear' + esc + '[2J' + esc + ']0;pwned\\u0007","asize":5,"dsize":4096,"ino":14},\n'
    '{"name":"move' + esc + '[H\\nline","asize":5,"dsize":4096,"ino":15},\n'
    '{"name":"latin1-\xe9t\xe9","asize":5,"dsize":4096,"ino":16},\n'
    '{"name":"twin","asize":70,"dsize":4096,"ino":17,"hlnkc":true,"nlink":2},\n'
    '[{"name":"zz"},{"name":"twin-again","asize":70,"dsize":4096,"ino":17,"hlnkc":true,"nlink":2}]\n'
    ']]\n'
)
with open(sys.argv[1], "wb") as out:
    out.write(tree.encode("latin-1"))
PYTHON

# Refusals first: no terminal on standard output, and a malformed file.
status=0
"$KORU_SCANNER" browse -f "$WORK/home.json" </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
[[ $status -eq 1 ]] || fail "without a terminal: exit status $status"
grep -qx "Error: browse needs a terminal: standard output is not one" "$WORK/err" ||
  fail "without a terminal: $(cat "$WORK/err")"
[[ ! -s "$WORK/out" ]] || fail "without a terminal: something went to standard output"
printf '[1,2,{},\n[{"name":"/x"},\n{"name":"f","asize":12x}]]' >"$WORK/bad.json"
# The terminal is looked at before the file is read: a pipe that stays open
# is not waited for.
mkfifo "$WORK/pipe"
sleep 60 >"$WORK/pipe" 2>/dev/null &
writer=$!
status=0
timeout 10 "$KORU_SCANNER" browse -f - <"$WORK/pipe" >"$WORK/out" 2>"$WORK/err" || status=$?
kill "$writer"
wait "$writer" 2>/dev/null || true
[[ $status -eq 1 ]] || fail "without a terminal, from a pipe: exit status $status"
grep -qx "Error: browse needs a terminal: standard output is not one" "$WORK/err" ||
  fail "without a terminal, from a pipe: $(cat "$WORK/err")"
# What is known without reading the file is told wherever the output goes,
# naming the file.
status=0
(cd "$WORK" && "$KORU_SCANNER" browse -f missing.json >/dev/null 2>"$WORK/err") || status=$?
[[ $status -eq 1 ]] && grep -qx "Error: cannot open missing.json: No such file or directory" "$WORK/err" ||
  fail "missing file: status $status, $(cat "$WORK/err")"
gzip -c "$WORK/home.json" >"$WORK/x.json.gz"
zstd -q -c "$WORK/home.json" >"$WORK/x.json.zst"
for compressed in "gz zcat" "zst zstdcat"; do
  read -r suffix tool <<<"$compressed"
  status=0
  (cd "$WORK" && "$KORU_SCANNER" browse -f "x.json.$suffix" >/dev/null 2>"$WORK/err") || status=$?
  [[ $status -eq 1 ]] && grep -qxF "Error: cannot read x.json.$suffix: compressed: decompress it first, e.g. $tool x.json.$suffix | koru-scanner browse -f -" "$WORK/err" ||
    fail "$suffix file: status $status, $(cat "$WORK/err")"
done
status=0
"$KORU_SCANNER" browse -f - <"$WORK/x.json.gz" >/dev/null 2>"$WORK/err" || status=$?
[[ $status -eq 1 ]] && grep -qF "Error: cannot read standard input: compressed: decompress it first, e.g. zcat x.json.gz | koru-scanner browse -f -" "$WORK/err" ||
  fail "compressed standard input: status $status, $(cat "$WORK/err")"

screen() {
  tmux -L "$SOCKET" capture-pane -p -t browse
}

# Waits (up to 10 s) until the screen shows the fixed string $1.
wait_for() {
  local _
  for _ in $(seq 100); do
    if screen | grep -qF -- "$1"; then
      return 0
    fi
    sleep 0.1
  done
  screen >&2
  fail "the screen never showed: $1"
}

# Waits until the screen no longer shows $1.
wait_gone() {
  local _
  for _ in $(seq 100); do
    if ! screen | grep -qF -- "$1"; then
      return 0
    fi
    sleep 0.1
  done
  screen >&2
  fail "the screen still shows: $1"
}

keys() {
  tmux -L "$SOCKET" send-keys -t browse "$@"
}

# Starts a shell in a 100x30 window that prints a marker, saves the tty
# settings, browses, then prints the status and saves the settings again.
start() {
  # A server of its own for each window: a client that meets the last one
  # still going down fails with "server exited unexpectedly".
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  SOCKET=koru-browse-$$-$((++WINDOWS))
  rm -f "$WORK/status" "$WORK/stty-before" "$WORK/stty-after"
  tmux -L "$SOCKET" -f /dev/null new-session -d -s browse -x 100 -y 30 \
    "env LANG=C.UTF-8 bash --norc --noprofile"
  tmux -L "$SOCKET" set-option -g status off
  keys "clear; echo BEFORE-THE-BROWSER; stty -g >$WORK/stty-before; " \
    "$KORU_SCANNER browse $* 2>$WORK/stderr; echo \$? >$WORK/status; stty -g >$WORK/stty-after; echo AFTER-\$((6*7))" Enter
}

# The browser's process (the shell's child), for signals.
browser_pid() {
  local shell
  shell=$(tmux -L "$SOCKET" display-message -p -t browse '#{pane_pid}')
  pgrep -P "$shell" -x koru-scanner
}

start --lang en -f "$WORK/home.json"
wait_for "/home/li"
first=$(screen | sed -n 3p)
[[ $first == *"620.00 MiB [##########]"*"Downloads/"* ]] || fail "first entry: $first"
second=$(screen | sed -n 4p)
[[ $second == *"47.69 MiB"*"Music/"* ]] || fail "second entry: $second"
screen | grep -qF 'Total 667.70 MiB physical, 8 files, sorted by size' || fail "footer: $(screen | tail -1)"
# Names that would steer a terminal stay text; the screen is intact around them.
screen | grep -qF 'clear\x1b[2J\x1b]0;pwned\x07' || fail "control characters not shown as escapes"
screen | grep -qF 'move\x1b[H\nline' || fail "cursor movement not shown as escapes"
screen | grep -qF 'latin1-\xe9t\xe9' || fail "invalid UTF-8 not shown as escapes"
[[ $(tmux -L "$SOCKET" display-message -p -t browse '#{pane_title}') != *pwned* ]] ||
  fail "a name set the window title"

# Into the largest entry, twice, to the largest file; then back out.
keys Enter
wait_for "/home/li/Downloads"
keys l
wait_for "/home/li/Downloads/isos"
screen | sed -n 3p | grep -qF "debian.iso" || fail "isos: $(screen)"
keys i
wait_for "Path          /home/li/Downloads/isos/debian.iso"
screen | grep -qF "Physical size 620.00 MiB (650117120 bytes)" || fail "details: $(screen)"
screen | grep -qF "Category      home" || fail "details category: $(screen)"
keys Escape
wait_gone "Physical size"
keys BSpace
wait_for "isos/"
wait_gone "/home/li/Downloads/isos"
keys Left
wait_for "Music/"
# The selection is on the directory it came from.
keys i
wait_for "Path          /home/li/Downloads"
keys Escape
wait_gone "Path   "

# Sort keys: by name, reversed, by count, back to size; logical sizes.
keys n
wait_for "sorted by name"
screen | sed -n 3p | grep -qF "Downloads/" || fail "name order: $(screen | sed -n 3p)"
keys n
wait_for "sorted by name (-)"
screen | sed -n 3p | grep -qF "zz/" || fail "reversed name order: $(screen | sed -n 3p)"
keys c
wait_for "sorted by count"
screen | sed -n 3p | grep -qF "Downloads/" || fail "count order: $(screen | sed -n 3p)"
keys s a
wait_for "logical"
screen | sed -n 4p | grep -qF "47.68 MiB" || fail "logical sizes: $(screen | sed -n 4p)"
# The second name of a hard link: flagged, and its details say where its
# bytes count.
keys End Enter
wait_for "/home/li/zz"
screen | sed -n 3p | grep -qE '^H +70 B .*twin-again' || fail "hard link: $(screen | sed -n 3p)"
keys i
wait_for "Links         2; its bytes count at /home/li/twin"
# Escape alone: a key sent right after it would read as Alt and that key.
keys Escape
wait_gone "Links   "
keys BSpace
wait_gone "/home/li/zz"
keys '?'
wait_for "never deletes or changes anything"
keys Escape
wait_gone "never deletes"

# Resize: 40x10 is drawn, below it a notice, back to a full screen.
tmux -L "$SOCKET" resize-window -t browse -x 40 -y 10
wait_for "Total"
[[ $(screen | wc -l) -eq 10 ]] || fail "not 10 lines at 40x10"
screen | sed -n 3p | grep -qE '^ +620.00 MiB +92.9% Downloads/$' || fail "40x10: $(screen)"
tmux -L "$SOCKET" resize-window -t browse -x 39 -y 10
wait_for "Terminal too small"
tmux -L "$SOCKET" resize-window -t browse -x 100 -y 30
wait_for "Category"

# q: the screen before the browser and the tty settings come back.
keys q
wait_for "AFTER-42"
[[ $(cat "$WORK/status") == 0 ]] || fail "q: exit status $(cat "$WORK/status")"
screen | grep -qF "BEFORE-THE-BROWSER" || fail "the screen before the browser is gone: $(screen)"
screen | grep -qF "Downloads" && fail "the browser's screen stayed: $(screen)"
cmp -s "$WORK/stty-before" "$WORK/stty-after" || fail "q left other tty settings"

# SIGTERM: the browser stops with an error, the terminal restored all the same.
start --lang zh -f "$WORK/home.json"
wait_for "合计"
screen | grep -qF "用户目录" || fail "Chinese category label: $(screen)"
kill -TERM "$(browser_pid)"
wait_for "AFTER-42"
[[ $(cat "$WORK/status") == 1 ]] || fail "SIGTERM: exit status $(cat "$WORK/status")"
grep -qx "Error: stopped by signal TERM" "$WORK/stderr" || fail "SIGTERM: $(cat "$WORK/stderr")"
screen | grep -qF "BEFORE-THE-BROWSER" || fail "SIGTERM: the screen was not restored"
cmp -s "$WORK/stty-before" "$WORK/stty-after" || fail "SIGTERM left other tty settings"

# Ctrl-C quits quietly.
start --lang en -f "$WORK/home.json"
wait_for "/home/li"
keys C-c
wait_for "AFTER-42"
[[ $(cat "$WORK/status") == 0 ]] || fail "Ctrl-C: exit status $(cat "$WORK/status")"
cmp -s "$WORK/stty-before" "$WORK/stty-after" || fail "Ctrl-C left other tty settings"

# A file written by `ncdu -o` of a real tree opens too; standard input
# holds the file while the keys come from the terminal.
mkdir -p "$WORK/tree/sub"
head -c 300000 /dev/zero >"$WORK/tree/sub/big"
head -c 1000 /dev/zero >"$WORK/tree/small"
ncdu --ignore-config -o "$WORK/ncdu.json" "$WORK/tree" >/dev/null 2>&1
start --lang en -f - "<$WORK/ncdu.json"
wait_for "$WORK/tree"
screen | sed -n 3p | grep -qF "sub/" || fail "ncdu file: $(screen)"
keys q
wait_for "AFTER-42"
[[ $(cat "$WORK/status") == 0 ]] || fail "ncdu file: exit status $(cat "$WORK/status")"

# A malformed file, read once the terminal is there: the error names it and
# where it goes wrong.
start --lang en -f "$WORK/bad.json"
wait_for "AFTER-42"
[[ $(cat "$WORK/status") == 1 ]] || fail "malformed file: exit status $(cat "$WORK/status")"
grep -qx "Error: cannot read $WORK/bad.json: invalid export file: expected ',' or '}' at line 3 column 23" "$WORK/stderr" ||
  fail "malformed file: $(cat "$WORK/stderr")"

# At the smallest screen, 40x10, the help and the details scroll to their
# last line, with a mark telling that more lies below.
for lang in en zh; do
  start --lang $lang -f "$WORK/home.json"
  tmux -L "$SOCKET" resize-window -t browse -x 40 -y 10
  if [[ $lang == en ]]; then
    more=more close="?, Esc: close" links="Links" path="Path" details_close="i, Esc: close"
  else
    more=更多 close="?、Esc：关闭" links="链接数" path="路径" details_close="i、Esc：关闭"
  fi
  wait_for "/home/li"
  keys '?'
  wait_for "$more"
  screen | grep -qF "$close" && fail "$lang help: all of it fits at 40x10?"
  for _ in 1 2 3 4 5 6; do keys NPage; done
  wait_for "$close"
  keys Escape
  wait_gone "$more"
  # The hard link "twin" is the last entry by size but one.
  keys End Up i
  wait_for "$more"
  screen | grep -qF "$links" && fail "$lang details: the links line fits at 40x10?"
  keys Down
  for _ in 1 2 3 4 5 6 7 8 9 10; do keys Down; done
  wait_for "$details_close"
  screen | grep -qF "$links" || fail "$lang details: no links line at the end: $(screen)"
  keys PPage PPage Home
  wait_for "$path"
  keys q
  wait_for "AFTER-42"
  [[ $(cat "$WORK/status") == 0 ]] || fail "$lang scrolling: exit status $(cat "$WORK/status")"
done
# Colours where the terminal has them: the bars by category; none with
# --no-color or a NO_COLOR that is set and not empty.
coloured() {
  tmux -L "$SOCKET" capture-pane -e -p -t browse | grep -qE $'\e\\[(3[0-7]|38;5;[0-9]+)m'
}
for how in "colour" "--no-color" "NO_COLOR=1" "NO_COLOR="; do
  case $how in
    colour) start --lang en -f "$WORK/home.json" ;;
    --no-color) start --lang en --no-color -f "$WORK/home.json" ;;
    *) keys_env=$how
       tmux -L "$SOCKET" kill-server 2>/dev/null || true
       SOCKET=koru-browse-$$-$((++WINDOWS))
       rm -f "$WORK/status"
       tmux -L "$SOCKET" -f /dev/null new-session -d -s browse -x 100 -y 30 \
         "env LANG=C.UTF-8 bash --norc --noprofile"
       tmux -L "$SOCKET" set-option -g status off
       keys "clear; env $keys_env $KORU_SCANNER browse --lang en -f $WORK/home.json 2>$WORK/stderr; echo \$? >$WORK/status; echo AFTER-\$((6*7))" Enter ;;
  esac
  wait_for "/home/li"
  # The selected row is reversed, without colours: the largest bar below it.
  keys Down
  sleep 0.3
  if [[ $how == colour || $how == NO_COLOR= ]]; then
    coloured || fail "$how: no colour: $(tmux -L "$SOCKET" capture-pane -e -p -t browse | cat -v | head -12)"
  else
    coloured && fail "$how: colours drawn"
  fi
  keys q
  wait_for "AFTER-42"
  [[ $(cat "$WORK/status") == 0 ]] || fail "$how: exit status $(cat "$WORK/status")"
done

# `.` hides the names starting with a dot and shows them again; `/` looks
# for a text in the names, `n` for the next one, Escape ends the search.
cat >"$WORK/dots.json" <<'JSON'
[1,2,{},[{"name":"/h"},
{"name":".cache","asize":9000,"dsize":9000},
{"name":"notes.txt","asize":500,"dsize":500},
{"name":".bashrc","asize":300,"dsize":300},
{"name":"photo-2024.jpg","asize":7000,"dsize":7000},
{"name":"photo-2025.jpg","asize":100,"dsize":100}]]
JSON
selected_line() {
  # The selected row is drawn in reverse video: tmux shows its attributes.
  tmux -L "$SOCKET" capture-pane -e -p -t browse | grep -F $'\e[7m' | grep -v "Total\|合计\|/h" | head -1
}
for size in "40 10" "100 30"; do
  for lang in en zh; do
    start --lang $lang -f "$WORK/dots.json"
    read -r w h <<<"$size"
    tmux -L "$SOCKET" resize-window -t browse -x "$w" -y "$h"
    wait_for ".bashrc"
    keys .
    wait_gone ".bashrc"
    screen | grep -qF ".cache" && fail "$lang $size: .cache still shown"
    screen | grep -qF "notes.txt" || fail "$lang $size: notes.txt hidden too"
    keys .
    wait_for ".bashrc"
    if [[ $lang == en ]]; then prompt="Search: ph" missed="No match: qzz"; else prompt="搜索： ph" missed="未找到： qzz"; fi
    keys Home / p h
    wait_for "$prompt"
    keys o t o Enter
    wait_gone "$prompt"
    [[ $(selected_line) == *"photo-2024.jpg"* ]] || fail "$lang $size: search: $(selected_line)"
    keys n
    sleep 0.3
    [[ $(selected_line) == *"photo-2025.jpg"* ]] || fail "$lang $size: n: $(selected_line)"
    keys / q z z Enter
    wait_for "$missed"
    [[ $(selected_line) == *"photo-2025.jpg"* ]] || fail "$lang $size: a miss moved: $(selected_line)"
    keys Escape q
    wait_for "AFTER-42"
    [[ $(cat "$WORK/status") == 0 ]] || fail "$lang $size: exit status $(cat "$WORK/status")"
  done
done
echo "PASS"
