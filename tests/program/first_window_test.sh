#!/usr/bin/env bash
# The real program's first window (no settings file) on an X server of its own with openbox, at a
# desktop scale of 2 (Xft.dpi 192) and 1, on a 1920x1080 and a 1366x768 screen: the whole window,
# frame included, lies within the work area, the window manager is not asked for a minimum larger
# than that, and the notice at the window's foot shows on the screen. A saved size at scale 2 gets
# the place and size it is fitted to. The scale belongs to the display, so each case has its own.
# Usage: first_window_test.sh <quillmar binary>
set -euo pipefail
binary=$1
source "$(dirname "$0")/../../scripts/lib/window-session.sh"
start_work_folder
shots=${QUILLMAR_SCREENSHOTS:-$work/shots}
mkdir -p "$shots"

# $1: the case's name, $2: the screen (WxHxDEPTH), $3: Xft.dpi or "none"; sets DISPLAY to it.
open_display() {
  mkdir -p "$work/$1"
  QUILLMAR_SCREEN=$2 start_own_display "$work/$1"
  manager=${pids[-1]}
  export DISPLAY=$own_display
  # The windowing library reads the desktop's scale from the resources when it connects.
  [ "$3" = none ] || xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$3
"
}

close_display() {
  kill "$manager" "$own_server" 2>/dev/null || true
  wait "$manager" "$own_server" 2>/dev/null || true
}

# "LEFT TOP RIGHT BOTTOM" of an EWMH list property of $1 (the root's work area, a frame).
four() { xprop "$@" | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}'; }

# The window's outer box "X Y WIDTH HEIGHT", once the manager has framed it.
outer_box() {
  local left right top bottom x y width height
  read -r left right top bottom <<<"$(four -id "$window" _NET_FRAME_EXTENTS)"
  x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $NF}')
  y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $NF}')
  read -r width height <<<"$(xwininfo -id "$window" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w, h}')"
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
}

inner_size() { xwininfo -id "$window" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}'; }

# The minimum size the window manager is asked to keep: "WIDTH HEIGHT".
minimum_hint() { xprop -id "$window" WM_NORMAL_HINTS | awk '/minimum size/ {print $(NF-2), $NF}'; }

# Whether the outer box "X Y WIDTH HEIGHT" lies within the area "X Y WIDTH HEIGHT".
box_within() {
  local x y width height area_x area_y area_width area_height
  read -r x y width height <<<"$1"
  read -r area_x area_y area_width area_height <<<"$2"
  [ "$x" -ge "$area_x" ] && [ "$y" -ge "$area_y" ] && [ $((x + width)) -le $((area_x + area_width)) ] &&
    [ $((y + height)) -le $((area_y + area_height)) ]
}

within_work_area() {  # $1: the case, for the messages
  local area area_width area_height min_width min_height
  area=$(four -root _NET_WORKAREA)
  read -r _ _ area_width area_height <<<"$area"
  wait_for 'xprop -id "$window" _NET_FRAME_EXTENTS | grep -q =' || fail "$1: the window manager set no frame"
  # The manager may still be moving the window to the place the program asked for.
  wait_for 'box_within "$(outer_box)" "$area"' ||
    fail "$1: the window $(outer_box) (x y width height) leaves the work area $area"
  read -r min_width min_height <<<"$(minimum_hint)"
  [ "$min_width" -le "$area_width" ] && [ "$min_height" -le "$area_height" ] ||
    fail "$1: a minimum of ${min_width}x${min_height} on a work area of ${area_width}x${area_height}"
}

# The failure notice sits at the window's foot: its red shows in the screen's bottom fifth, where
# the top bar's red icons are not.
notice_on_screen() {  # $1: the case
  local red=0
  for _ in $(seq 50); do
    import -window root "$shots/$1.png" 2>/dev/null || { sleep 0.2; continue; }
    red=$(notice_pixels "$shots/$1.png")
    [ "$red" -lt 200 ] || return 0
    sleep 0.2
  done
  fail "$1: the notice is not on the screen ($red red pixels; see $1.png)"
}

# A folder that cannot be opened: the window opens with its notice.
missing=$work/no-such-folder

first_window() {  # $1: the case, $2: the screen, $3: Xft.dpi, $4: the expected inner size
  local expected=$4
  open_display "$1" "$2" "$3"
  rm -rf "$work/data"
  start_program "$binary" "$missing"
  wait_for '[ "$(inner_size)" = "$expected" ]' || fail "$1: the window is $(inner_size), not $expected"
  within_work_area "$1"
  notice_on_screen "$1"
  close_window
  close_display
}

# openbox's frame is 1 pixel at the sides: the width gives way to the frame, the height to the
# 40-point allowance below the top of the work area (80 pixels at scale 2).
first_window scale-2 1920x1080x24 192 1918x1000
first_window scale-1 1920x1080x24 none 1240x820
first_window small-screen 1366x768x24 none 1240x728

# A saved size at scale 2 is fitted as before, no longer held at 560 points high by the minimum.
open_display saved-scale-2 1920x1080x24 192
rm -rf "$work/data"
save_window_settings 100 100 1000 700
start_program "$binary" "$missing"
wait_for '[ "$(inner_size)" = 1920x1000 ]' || fail "saved size at scale 2: the window is $(inner_size), not 1920x1000"
wait_for 'xprop -id "$window" _NET_FRAME_EXTENTS | grep -q =' ||
  fail "saved size at scale 2: the window manager set no frame"
corner() { outer_box | cut -d' ' -f1,2; }
wait_for '[ "$(corner)" = "0 0" ]' || fail "saved size at scale 2: the window's corner is at $(corner), not 0 0"
notice_on_screen saved-scale-2
close_window
close_display
echo "first window checks passed"
