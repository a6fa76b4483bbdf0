#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a folder of real photos: a double
# click on a tile, a slow one there, and one on the viewer's photo, each keep exactly one photo,
# although the engine has answered the first click before the second comes and the next photo
# has taken its place.
# Usage: double_click_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "double click"

photos="$work/photos"
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 9 900x600
save_window_settings

start_program "$binary" "$photos"
shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
# Listed, with the capture records in: nothing moves under the pointer by itself any more.
wait_until 'shot listed && mixed_tiles "$shots/listed.png"' 60 ||
  fail "the grid never showed the photos with their aspects (see $shots/listed.png)"

# Two clicks `delay` ms apart at one spot; then until `count` photos are kept. In the grid the
# pointer then leaves the window: once the tile's buttons are gone, the program has taken both
# presses, and whatever they decided has been sent. The counts are checked once more after the
# program's end.
double_click_apart() {  # delay, count, then mousemove's arguments
  local delay=$1 count=$2
  shift 2
  xdotool mousemove "$@" sleep 0.5 click --repeat 2 --delay "$delay" 1
  wait_for "[ \$(kept) -ge $count ]" || true
  [ "$1" = --window ] || return 0
  pointer_off_window
  wait_until 'shot clicked && ! tile_buttons_shown "$shots/clicked.png"' 20 ||
    fail "the tile's buttons stay after the pointer left (see $shots/clicked.png)"
}
# As a quick hand makes them.
double_click() { double_click_apart 150 "$@"; }

# The first tile (tiles are about 127 points high below a top bar of about 50).
double_click 1 --window "$window" 100 115
[ "$(kept)" = 1 ] || fail "a double click on a tile kept $(kept) photos"
double_click 2 --window "$window" 100 115
[ "$(kept)" = 2 ] || fail "a second double click on a tile kept $(( $(kept) - 1 )) photos"
# A slow double click is still one within the desktop's double-click time: 400 ms without a
# settings manager, as on this display.
double_click_apart 380 3 --window "$window" 100 115
[ "$(kept)" = 3 ] || fail "a double click 380 ms apart on a tile kept $(( $(kept) - 2 )) photos"

# The viewer, full screen: the middle of the screen is its photo, once drawn at the screen's size.
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
wait_until 'shot viewer && viewer_drawn "$shots/viewer.png"' 20 || fail "the viewer never filled the screen (see $shots/viewer.png)"
read -r screen_width screen_height <<<"$(screen_size)"
double_click 4 $((screen_width / 2)) $((screen_height / 2))
[ "$(kept)" = 4 ] || fail "a double click on the viewer's photo kept $(( $(kept) - 3 )) photos"

close_window Escape alt+F4
[ "$(kept)" = 4 ] || fail "the four double clicks kept $(kept) photos by the program's end"
[ "$(find "$photos" -maxdepth 1 -name '*.jpg' | wc -l)" = 5 ] || fail "photos left: $(ls "$photos")"
echo "double click test passed"
