#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vestrel_gui leaves its window where the user moves it: the toolkit's second
# placement at start must not undo the first move, with a window manager or
# without one (run it through with_x_display.sh, with or without
# --no-window-manager).
#
#     vestrel_gui_move_test.sh PROGRAM
set -uo pipefail
program=$1
title="Locate COM/USB-Ports"
tolerance=2

pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; }
trap cleanup EXIT

"$program" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
if [ -z "$window" ]; then
  echo "FAIL no window titled \"$title\" appeared"
  exit 1
fi

# The frame's top left corner: the client window less the frame extents, if any.
frame_x= frame_y=
measure() {
  local info extents left right top bottom
  info=$(xwininfo -id "$window") || return 1
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
  frame_x=$(($(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") - left))
  frame_y=$(($(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info") - top))
}
near() { local d=$(($1 - $2)); [ "${d#-}" -le "$tolerance" ]; }
at() { measure && near "$frame_x" "$1" && near "$frame_y" "$2"; }

# Centred first, on the work area if a window manager announces one, else on the screen.
area=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
if [ -z "$area" ]; then area="0,0,$(xwininfo -root | sed -n 's/^ *Width: *//p'),$(xwininfo -root | sed -n 's/^ *Height: *//p')"; fi
IFS=, read -r area_x area_y area_w area_h _ <<<"$area"
centre_x=$((area_x + (area_w - 627) / 2))
centre_y=$((area_y + (area_h - 466) / 2))
for _ in $(seq 100); do at "$centre_x" "$centre_y" && break; sleep 0.1; done
if ! at "$centre_x" "$centre_y"; then
  echo "FAIL opens at $frame_x,$frame_y, want $centre_x,$centre_y"
  exit 1
fi
echo "ok   opens centred at $frame_x,$frame_y"

# The user's first move; the program gets a second of idle time to undo it.
xdotool windowmove "$window" 100 100
for _ in $(seq 50); do at 100 100 && break; sleep 0.1; done
sleep 1
if at 100 100; then
  echo "ok   stays where it was moved: $frame_x,$frame_y"
else
  echo "FAIL moved to 100,100, then found at $frame_x,$frame_y"
  exit 1
fi
