#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on ten photos: a middle click on the fifth
# rejects the first five, and the next key rejects the sixth, not the tenth that took the fifth's
# place; in the grid (a middle click on the fifth tile) and in the viewer (a middle click on the
# fifth photo, opened by Enter). Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
# Usage: reject_through_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "reject through"

shoot() { import -window "$window" "$shots/$1.png"; }
rejected_names() { find "$photos/rejected" -maxdepth 1 -type f -printf '%f\n' 2>/dev/null | sort | tr '\n' ' '; }
rejected_count() { find "$photos/rejected" -maxdepth 1 -type f 2>/dev/null | wc -l; }

# The box (WxH+X+Y, window pixels) of the selected tile in a new shot $1: its outline, below the
# top bar (whose kept-folder button glows in the outline's colour).
selected_box() {
  shoot "$1" 2>/dev/null || { echo none; return; }
  convert "$shots/$1.png" -crop +0+45 +repage -page +0+0 "$work/grid.png"
  local box w h x y
  box=$(outline_box "$work/grid.png")
  [ "$box" != none ] || { echo none; return; }
  IFS='x+' read -r w h x y <<<"$box"
  echo "${w}x${h}+${x}+$((y + 45))"
}

# Opens a fresh folder of ten photos (every third one portrait) and selects the fifth with the
# right arrow, one press at a time, each seen to move the outline; $box is then the fifth tile's.
open_on_fifth() {
  local view=$1 step before
  photos=$work/$view
  bash "$here/../../scripts/make-photo-folder.sh" "$photos" 10 900x600
  save_window_settings
  start_program "$binary" "$photos"
  pointer_off_window
  # The outline comes with the listing, and keys are taken from then on. A frame drawn before the
  # window took its saved size shows the grid lower down: the first tile is right below the top bar.
  # The tiles stay where they are once the capture records have brought the aspects.
  wait_for 'box=$(selected_box "$view-start"); [ "$box" != none ] && [ "${box##*+}" -lt 60 ] &&
    mixed_tiles "$shots/$view-start.png"' 20 ||
    fail "$view: the first tile is not selected after the start, or the tiles keep one shape (outline at $box)"
  first_corner=+${box#*+}
  for step in 2 3 4 5; do
    before=$box
    xdotool key --clearmodifiers Right
    wait_for 'box=$(selected_box "$view-$step"); [ "$box" != none ] && [ "$box" != "$before" ]' ||
      fail "$view: the right arrow did not select photo $step"
  done
}

# Checks that the first five photos are rejected, then presses the reject key once and checks
# that it rejected the sixth, once the window shows the key's answer ($4), which comes when the
# key's moves are done.
check_next_key() {
  wait_for '[ "$(rejected_count)" -ge 5 ]' || fail "$1: the middle click rejected $(rejected_names)"
  [ "$(rejected_names)" = "IMG_0001.jpg IMG_0002.jpg IMG_0003.jpg IMG_0004.jpg IMG_0005.jpg " ] ||
    fail "$1: the middle click rejected $(rejected_names)"
  "$2" || fail "$1: $3"
  xdotool key --clearmodifiers Down
  wait_for '[ "$(rejected_count)" -ge 6 ]' || fail "$1: the reject key after the middle click rejected nothing"
  "$4" || fail "$1: the reject key's answer never showed"
  [ "$(rejected_names)" = "IMG_0001.jpg IMG_0002.jpg IMG_0003.jpg IMG_0004.jpg IMG_0005.jpg IMG_0006.jpg " ] ||
    fail "$1: the reject key after the middle click rejected $(rejected_names)"
}

# The grid: the fifth tile's centre, a still pointer, a middle click. IMG_0006 is then selected:
# the outline is on the first tile, its corner where the first tile's was at the start.
open_on_fifth grid
IFS='x+' read -r w h x y <<<"$box"
xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) sleep 0.5 click 2
sixth_first() {
  wait_for 'box=$(selected_box grid-after); [ "+${box#*+}" = "$first_corner" ]' ||
    { echo "the outline is at $box, not on the first tile (its corner at $first_corner)" >&2; return 1; }
}
# IMG_0006 is portrait, IMG_0007, selected once the sixth is rejected, landscape.
seventh_selected() {
  wait_for 'box=$(selected_box grid-next); [ "$box" != none ] && [ "${box%%x*}" -gt "$(echo "$box" | cut -dx -f2 | cut -d+ -f1)" ]' ||
    { echo "the outline is at $box, not on a landscape tile" >&2; return 1; }
}
check_next_key grid sixth_first "the photo after the fifth is not selected" seventh_selected
close_window

# The viewer, full screen, on the fifth photo (landscape). The sixth is portrait: once the reject
# is answered, the left of the screen at mid-height is the viewer's dark background, where a
# landscape photo, as the tenth, covers it.
open_on_fifth viewer
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
read -r screen_width screen_height <<<"$(screen_size)"
left_brightness() {
  shoot "$1" 2>/dev/null || { echo 100; return; }
  convert "$shots/$1.png" -crop "40x40+$((screen_width / 5))+$((screen_height / 2))" +repage -colorspace gray \
    -format '%[fx:int(mean*100+0.5)]' info:
}
wait_for '[ "$(left_brightness viewer-fifth)" -ge 20 ]' || fail "the viewer does not show the fifth photo, landscape"
xdotool mousemove $((screen_width / 2)) $((screen_height / 2)) sleep 0.5 click 2
sixth_shown() {
  wait_for '[ "$(left_brightness viewer-after)" -lt 10 ]' ||
    { echo "the viewer shows a landscape photo ($(left_brightness viewer-after)% bright at the left)" >&2; return 1; }
}
seventh_shown() {
  wait_for '[ "$(left_brightness viewer-next)" -ge 20 ]' ||
    { echo "the viewer shows a portrait photo ($(left_brightness viewer-next)% bright at the left)" >&2; return 1; }
}
check_next_key viewer sixth_shown "the viewer does not show the photo after the fifth" seventh_shown
close_window Escape alt+F4
echo "reject through test passed"
