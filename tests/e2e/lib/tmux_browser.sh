# shellcheck shell=bash
# Drives a terminal program through tmux as a person would: a private tmux
# server with one 100x30 window running a shell, keys typed into it, its
# screen read back. Source it, then call tmux_stop when the test ends.

# Each window gets a server of its own: a client that meets a server still
# going down from the last one fails with "server exited unexpectedly".
TMUX_SOCKET=koru-e2e-$$-0
TMUX_WORK=$(mktemp -d /tmp/koru-tmux.XXXXXX)
# What the shell prints once the program has ended; typed as an expansion, so
# that the command line on the screen does not show it.
TMUX_DONE=PROGRAM-ENDED-42

tmux_stop() {
  tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
  rm -rf "$TMUX_WORK"
}

tmux_keys() {
  tmux -L "$TMUX_SOCKET" send-keys -t koru "$@"
}

tmux_screen() {
  tmux -L "$TMUX_SOCKET" capture-pane -p -t koru
}

# Waits (up to 30 s) until the screen shows the fixed string $1.
tmux_wait_for() {
  local _
  for _ in $(seq 300); do
    if tmux_screen | grep -qF -- "$1"; then
      return 0
    fi
    sleep 0.1
  done
  tmux_screen >&2
  fail "the screen never showed: $1"
}

# Waits until the screen no longer shows $1.
tmux_wait_gone() {
  local _
  for _ in $(seq 300); do
    if ! tmux_screen | grep -qF -- "$1"; then
      return 0
    fi
    sleep 0.1
  done
  tmux_screen >&2
  fail "the screen still shows: $1"
}

# Starts a new window whose shell saves the tty settings, runs the command
# line $1 (standard error to $TMUX_WORK/stderr), then saves its exit status
# and the tty settings again and prints $TMUX_DONE.
tmux_start() {
  tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
  TMUX_SOCKET=koru-e2e-$$-$((${TMUX_SOCKET##*-} + 1))
  rm -f "$TMUX_WORK/status" "$TMUX_WORK/stty-before" "$TMUX_WORK/stty-after"
  tmux -L "$TMUX_SOCKET" -f /dev/null new-session -d -s koru -x 100 -y 30 \
    "env LANG=C.UTF-8 bash --norc --noprofile"
  tmux -L "$TMUX_SOCKET" set-option -g status off
  tmux_keys "clear; echo BEFORE-THE-PROGRAM; stty -g >$TMUX_WORK/stty-before; " \
    "$1 2>$TMUX_WORK/stderr; echo \$? >$TMUX_WORK/status; stty -g >$TMUX_WORK/stty-after; " \
    "echo PROGRAM-ENDED-\$((6 * 7))" Enter
}

# The exit status of the program started last, once $TMUX_DONE is shown.
tmux_status() {
  tmux_wait_for "$TMUX_DONE"
  cat "$TMUX_WORK/status"
}

# Waits until a line of the screen is exactly $1 (trailing blanks aside).
tmux_wait_for_line() {
  local _
  for _ in $(seq 300); do
    if tmux_screen | sed 's/ *$//' | grep -qxF -- "$1"; then
      return 0
    fi
    sleep 0.1
  done
  tmux_screen >&2
  fail "the screen never showed the line: $1"
}
