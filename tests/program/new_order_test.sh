#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a fresh folder, JPEGs without EXIF
# modified in the reverse of their names' order, served through the test's FUSE pass-through,
# which holds the reads of the last photo by name: the capture-time order, which waits for every
# photo's capture time, comes when the test lets that photo go. The first key keeps the first
# photo shown; the order then carries the next photo, now selected, to the end of the list, and
# the grid follows it: its outline is on screen, the next key keeps it, and the view stays there.
# Needs root, /dev/fuse, fusermount3 and the built pass-through; says it did not run (77) without.
# Usage: new_order_test.sh <quillmar binary> <quillmar_fault_fs binary>
set -euo pipefail
binary=$1
fault_fs=${2:-}
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "new order"

share=$work/share
count=120
mkdir -p "$share/photos"
# Grey, so that no pixel of a picture has the outline's colour.
convert -size 900x600 xc:gray50 -attenuate 0.5 +noise Gaussian -colorspace gray -quality 90 "$work/base.jpg"
for i in $(seq 1 "$count"); do dated_photo "$work/base.jpg" "$(printf 'p%03d.jpg' "$i")" "$share/photos" "$i"; done
# The last photo by name lies far below the rows in view until the order comes.
hold_share "$fault_fs" "$share" "photos/$(printf 'p%03d.jpg' "$count")"
photos=$share_mount/photos
save_window_settings

# The selected tile's outline in the grid, below the top bar (whose kept-folder button glows in the
# same colour after a keep), or "none".
grid_outline() {
  import -window "$window" "$work/shot.png" 2>/dev/null && convert "$work/shot.png" -chop 0x60 "$work/grid.png" ||
    { echo none; return; }
  outline_box "$work/grid.png"
}
# True for a box on the first tile, at the top left of the grid.
on_first_tile() {
  [ "$1" != none ] || return 1
  local corner=${1#*+}
  [ "${corner%+*}" -lt 50 ] && [ "${corner#*+}" -lt 50 ]
}

start_program "$binary" "$photos"
pointer_off_window

# Listed, the grid outlines the first photo; the order waits for the held photo, so the first
# key keeps the first photo of the name order.
wait_until 'on_first_tile "$(grid_outline)"' 60 || fail "the grid never showed the first photo selected"
xdotool key --clearmodifiers Up
wait_for '[ "$(kept)" != 0 ]' || fail "the up arrow kept nothing"
[ "$(kept)" = 1 ] && [ -e "$photos/keep/p001.jpg" ] || fail "the first key kept $(ls "$photos/keep"), not p001"

# p002, selected now, is outlined at the top of the grid until the order takes it to the end,
# where the grid follows it.
wait_until 'on_first_tile "$(grid_outline)"' 20 || fail "p002 is not outlined at the top after the first keep"
let_held_go
wait_until 'box=$(grid_outline) && [ "$box" != none ] && ! on_first_tile "$box"' 60 ||
  fail "a minute after the held photo went on, the selected photo is not outlined away from the top (outline: $box): the order did not come, or the grid did not follow it"

xdotool key --clearmodifiers Up
wait_for '[ "$(kept)" = 2 ]' || fail "the second up arrow kept nothing"
[ -e "$photos/keep/p002.jpg" ] || fail "the second key kept $(ls "$photos/keep"), not the outlined p002"

close_window
# The resume point saved at exit is the top of the view: near the end of the list, where p002 went.
top=$(tr -d ' \n' <"$work/data/Quillmar/settings.json" | sed -n 's/.*"resume":{[^}]*"index":\([0-9]*\).*/\1/p')
[ -n "$top" ] && [ "$top" -gt $((count / 2)) ] ||
  fail "the grid's view began at photo ${top:-?} of $count, not near the end"
echo "new order test passed"
