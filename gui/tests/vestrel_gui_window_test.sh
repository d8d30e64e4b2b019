#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vestrel_gui as a person sees it under a window manager (run it through
# with_x_display.sh): where and how big its window opens, what the window
# manager may do with it, what Escape and Space do, and how it ends.
#
#     vestrel_gui_window_test.sh PROGRAM SCREENSHOT.png
set -uo pipefail
program=$1
screenshot=$2
title="Locate COM/USB-Ports"
width=627
height=466
tolerance=2

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
near() { local d=$(($1 - $2)); [ "${d#-}" -le "$tolerance" ]; }

scratch=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

"$program" &
pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
if [ -z "$window" ]; then
  fail "no window titled \"$title\" appeared"
  exit 1
fi
pass "window \"$title\" is shown"

# The frame the window manager draws, from the client window and the frame extents.
client_x= client_y= frame_x= frame_y= frame_w= frame_h=
measure() {
  local info extents left right top bottom
  info=$(xwininfo -id "$window") || return 1
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
  client_x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  client_y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  frame_x=$((client_x - left))
  frame_y=$((client_y - top))
  frame_w=$(($(sed -n 's/^ *Width: *//p' <<<"$info") + left + right))
  frame_h=$(($(sed -n 's/^ *Height: *//p' <<<"$info") + top + bottom))
}

IFS=, read -r area_x area_y area_w area_h _ <<<"$(xprop -root _NET_WORKAREA | sed -n 's/.*= //p' | tr -d ' ')"
want_x=$((area_x + (area_w - width) / 2))
want_y=$((area_y + (area_h - height) / 2))
placed() {
  measure && near "$frame_w" "$width" && near "$frame_h" "$height" && near "$frame_x" "$want_x" && near "$frame_y" "$want_y"
}
# The toolkit places the window again once the window manager has mapped it.
for _ in $(seq 100); do placed && break; sleep 0.1; done
if placed; then
  pass "opens centred at ${frame_w}x${frame_h}+${frame_x}+${frame_y}"
else
  fail "frame at ${frame_w}x${frame_h}+${frame_x}+${frame_y}, want ${width}x${height}+${want_x}+${want_y} (within $tolerance px)"
fi

hints=$(xprop -id "$window" WM_NORMAL_HINTS)
min=$(sed -n 's/.*minimum size: *//p' <<<"$hints")
max=$(sed -n 's/.*maximum size: *//p' <<<"$hints")
if [ -n "$min" ] && [ "$min" = "$max" ]; then
  pass "not resizable: minimum size = maximum size = $min"
else
  fail "size hints allow resizing: minimum '$min', maximum '$max'"
fi

# _MOTIF_WM_HINTS: flags, functions, decorations. Functions: 1 all, 2 resize,
# 8 minimise, 16 maximise. Decorations: 1 all, 4 resize handles, 32 minimise, 64 maximise.
IFS=, read -r flags functions decorations _ <<<"$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ' ')"
if [ -n "${functions:-}" ] && ((flags & 1)) && ! ((functions & (1 | 2 | 8 | 16))); then
  pass "Motif functions $functions: no resize, minimise or maximise"
else
  fail "Motif hints allow resize, minimise or maximise: flags ${flags:-none}, functions ${functions:-none}"
fi
if [ -n "${decorations:-}" ] && ((flags & 2)) && ! ((decorations & (1 | 4 | 32 | 64))); then
  pass "Motif decorations $decorations: no resize handles, minimise or maximise box"
else
  fail "Motif decorations ask for resize handles, minimise or maximise: ${decorations:-none}"
fi

# Keys go to the active window; openbox activates a new window on its own.
for _ in $(seq 100); do
  xprop -root _NET_ACTIVE_WINDOW | grep -qi "$(printf '0x%x' "$window")" && break
  sleep 0.1
done
measure
list_region="554x257+$((client_x + 32))+$((client_y + 65))"  # the list box, in client coordinates 32,65
import -window root -crop "$list_region" +repage "$scratch/list-before.png"

# Escape first: if it closed or hid the window, the Space after it would not scan.
xdotool key Escape
xdotool key space
scanned=
for _ in $(seq 100); do
  import -window root -crop "$list_region" +repage "$scratch/list-after.png"
  if ! compare -metric AE "$scratch/list-before.png" "$scratch/list-after.png" null: 2>/dev/null; then
    scanned=yes
    break
  fi
  sleep 0.1
done
if [ -n "$scanned" ]; then pass "Space right after start scans"; else fail "Space did not fill the list"; fi
if xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' && kill -0 "$pid" 2>/dev/null; then
  pass "Escape leaves the window shown"
else
  fail "after Escape the window is gone"
fi

measure
import -window root -crop "${frame_w}x${frame_h}+${frame_x}+${frame_y}" +repage "$screenshot"
echo "     screenshot: $screenshot"

# Closing through the window manager ends the program, with exit code 0.
wmctrl -c "$title"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "the program still runs after its window was closed"
else
  wait "$pid"
  code=$?
  pid=
  if [ "$code" -eq 0 ]; then pass "closing the window ends the program with exit code 0"; else fail "exit code $code after close"; fi
fi

[ "$failures" -eq 0 ]
