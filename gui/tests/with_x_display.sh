#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on an X display of its own, as a desktop would show it: Xvfb
# on the first free display from :41 to :99 (parallel tests of several
# worktrees take many), with openbox as the window
# manager, or with none. Both are ended by their process ids when the command ends.
#
#     with_x_display.sh [--no-window-manager] COMMAND [ARGS...]
set -uo pipefail
window_manager=openbox
if [ "${1:-}" = --no-window-manager ]; then
  window_manager=
  shift
fi

xvfb_pid=
wm_pid=
ready=$(mktemp -u)
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -f "$ready" "${wm_log:-}"
}
trap cleanup EXIT

# Xvfb writes the display number to -displayfd once it accepts clients, and
# exits without writing when the display is taken (by a parallel test, say).
display=
for number in $(seq 41 99); do
  mkfifo "$ready"
  Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -displayfd 3 3>"$ready" >/dev/null 2>&1 &
  xvfb_pid=$!
  if read -r -t 30 announced <"$ready" && [ "$announced" = "$number" ]; then
    display=":$number"
    rm -f "$ready"
    break
  fi
  rm -f "$ready"
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
if [ -z "$display" ]; then
  echo "with_x_display: no free display from :41 to :99" >&2
  exit 1
fi
export DISPLAY=$display

# No accessibility bus and no session manager: neither exists here.
export NO_AT_BRIDGE=1
# The window manager is ready once it has announced itself on the root
# window. Should it quit on the way (seen once under heavy load, for no reason
# it told), it gets another start; its messages are shown if it never comes up.
if [ -z "$window_manager" ]; then
  "$@"
  exit
fi
wm_log=$(mktemp)
for _ in 1 2 3; do
  openbox --sm-disable >"$wm_log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break 2
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$wm_pid" 2>/dev/null
  wait "$wm_pid" 2>/dev/null
  wm_pid=
done
if [ -z "$wm_pid" ]; then
  echo "with_x_display: openbox did not start on $display:" >&2
  cat "$wm_log" >&2
  exit 1
fi

"$@"
