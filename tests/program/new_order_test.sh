#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a fresh folder whose capture-time
# order arrives seconds after the name order: JPEGs without EXIF whose headers hold many thousand
# empty comments, each of which the capture-time reader walks, modified in the reverse of their
# names' order. The first key keeps the first photo shown; the order then carries the next photo,
# now selected, to the end of the list, and the grid follows it: its outline is on screen, the
# next key keeps it, and the view stays there.
# Usage: new_order_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "new order"

photos=$work/photos
count=120
mkdir -p "$photos"
# Grey, so that no pixel of a picture has the outline's colour.
convert -size 900x600 xc:gray50 -attenuate 0.5 +noise Gaussian -colorspace gray -quality 90 "$work/base.jpg"
for i in $(seq 1 "$count"); do late_order_photo "$work/base.jpg" "$(printf 'p%03d.jpg' "$i")" "$photos" "$i"; done
save_window_settings

# The selected tile's outline in the grid, below the top bar (whose kept-folder button glows in the
# same colour after a keep), or "none".
grid_outline() {
  import -window "$window" "$work/shot.png" 2>/dev/null && convert "$work/shot.png" -chop 0x60 "$work/grid.png" ||
    { echo none; return; }
  outline_box "$work/grid.png"
}

start_program "$binary" "$photos"
pointer_off_window

# The first key the program takes keeps the first photo of the name order, as long as the
# capture-time order has not come.
key_until_listed Up '[ "$(kept)" != 0 ]' || true
[ "$(kept)" = 1 ] || fail "the up arrow kept $(kept) photos"
[ -e "$photos/keep/p001.jpg" ] ||
  fail "the first key kept $(ls "$photos/keep"), not p001: the capture-time order came too early for this test"

# True for a box on the first tile, at the top left of the grid.
on_first_tile() {
  [ "$1" != none ] || return 1
  local corner=${1#*+}
  [ "${corner%+*}" -lt 50 ] && [ "${corner#*+}" -lt 50 ]
}

# p002, selected now, is outlined at the top of the grid until the order takes it to the end.
wait_for 'on_first_tile "$(grid_outline)"' || fail "p002 is not outlined at the top after the first keep"
deadline=$((SECONDS + 120))
while box=$(grid_outline) && on_first_tile "$box"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the capture-time order did not arrive within two minutes"
  sleep 0.2
done
sleep 1  # the scroll to the selected photo is animated
[ "$(grid_outline)" != none ] || fail "after the new order the selected photo is out of view (the grid shows no outline)"

xdotool key --clearmodifiers Up
wait_for '[ "$(kept)" = 2 ]' || fail "the second up arrow kept nothing"
[ -e "$photos/keep/p002.jpg" ] || fail "the second key kept $(ls "$photos/keep"), not the outlined p002"

close_window
# The resume point saved at exit is the top of the view: near the end of the list, where p002 went.
top=$(tr -d ' \n' <"$work/data/Quillmar/settings.json" | sed -n 's/.*"resume":{[^}]*"index":\([0-9]*\).*/\1/p')
[ -n "$top" ] && [ "$top" -gt $((count / 2)) ] ||
  fail "the grid's view began at photo ${top:-?} of $count, not near the end"
echo "new order test passed"
