#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a fresh folder, JPEGs without EXIF
# modified in the reverse of their names' order, served through the test's FUSE pass-through,
# which holds the reads of the last photo by name: the capture-time order, which waits for every
# photo's capture time, comes when the test lets that photo go. The second photo is selected,
# then the wheel scrolls the grid down until its tile is out of view. The order then carries the
# selected photo to the end of the list; the view stays where the wheel left it.
# The first half of the names are light grey, the second half dark grey, so the photos in view
# show which order has come. Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
# Needs root, /dev/fuse, fusermount3 and the built pass-through; says it did not run (77) without.
# Usage: user_scroll_test.sh <quillmar binary> <quillmar_fault_fs binary>
set -euo pipefail
binary=$1
fault_fs=${2:-}
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "user scroll"

share=$work/share
count=120
mkdir -p "$share/photos"
# Greys, so that no pixel of a picture has the outline's colour.
light='#cccccc'
dark='#404040'
convert -size 900x600 "xc:$light" -quality 90 "$work/light.jpg"
convert -size 900x600 "xc:$dark" -quality 90 "$work/dark.jpg"
for i in $(seq 1 "$count"); do
  base=$work/light.jpg
  [ "$i" -le $((count / 2)) ] || base=$work/dark.jpg
  dated_photo "$base" "$(printf 'p%03d.jpg' "$i")" "$share/photos" "$i"
done
# The last photo by name lies far below the rows in view until the order comes.
hold_share "$fault_fs" "$share" "photos/$(printf 'p%03d.jpg' "$count")"
photos=$share_mount/photos
save_window_settings

# The grid below the top bar (whose kept-folder button glows in the outline's colour) as $1.
shoot() {
  import -window "$window" "$work/shot.png" 2>/dev/null && convert "$work/shot.png" -chop 0x60 "$shots/$1.png"
}
# The percentage of the pixels of screenshot $1 that are as light as the light photos.
light_share() { convert "$shots/$1.png" -colorspace gray -threshold 60% -format '%[fx:int(mean*100+0.5)]' info:; }
# A column of screenshot $1 through the middle of the first tiles, white where a tile is (with or
# without its picture) and black between rows: the same at one scroll offset whatever the tiles
# show.
tile_column() { convert "$shots/$1.png" -crop 1x+100+0 +repage -colorspace gray -threshold 8.5% "$work/$1.column.png"; }
# The rows of that column where it turns from black to white or back, one a line.
row_edges() {
  tile_column "$1"
  convert "$work/$1.column.png" -depth 8 txt:- |
    awk -F'[,:]' '/^#/ { next } { white = ($0 ~ /#FFFFFF/) } NR > 2 && white != last { print $2 } { last = white }'
}
# How far the rows moved from screenshot $1 to $2, in pixels, or "all" when a row came or went.
# A picture not yet at its final size may end a fraction of a pixel short of its tile, so an edge
# may lie one pixel off; a scroll moves every edge.
rows_moved() {
  row_edges "$1" >"$work/$1.edges"
  row_edges "$2" >"$work/$2.edges"
  paste "$work/$1.edges" "$work/$2.edges" |
    awk -F'\t' '$1 == "" || $2 == "" { gone = 1 } { d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d } END { print gone ? "all" : m + 0 }'
}
rows_still() { local moved; moved=$(rows_moved "$1" "$2") && [ "$moved" != all ] && [ "$moved" -le 1 ]; }
# The percentage of the pixels of screenshot $1 that show the dark photos' picture.
dark_share() {
  echo $(($(colour_pixels "$shots/$1.png" "$dark") * 100 / $(identify -format '%[fx:w*h]' "$shots/$1.png")))
}
# True for a box on the first tile, and on the second tile, of the first row.
on_first_tile() {
  [ "$1" != none ] || return 1
  local corner=${1#*+}
  [ "${corner%+*}" -lt 50 ] && [ "${corner#*+}" -lt 50 ]
}
on_second_tile() {
  [ "$1" != none ] || return 1
  local corner=${1#*+}
  [ "${corner%+*}" -gt 100 ] && [ "${corner%+*}" -lt 500 ] && [ "${corner#*+}" -lt 50 ]
}

start_program "$binary" "$photos"
pointer_off_window

# Listed, the grid outlines the first photo; the right arrow then selects p002.
wait_until 'shoot listed && on_first_tile "$(outline_box "$shots/listed.png")"' 60 ||
  fail "the grid never showed the first photo selected (see $shots/listed.png)"
xdotool key --clearmodifiers Right
wait_until 'shoot selected && on_second_tile "$(outline_box "$shots/selected.png")"' 20 ||
  fail "the right arrow did not select the second photo (see $shots/selected.png)"

# One turn of the wheel down over the grid, waited for: the rows in view move.
wheel_turn() {
  cp "$shots/scrolled.png" "$shots/turned.png"
  xdotool click 5
  wait_until 'shoot scrolled && ! rows_still turned scrolled' 20 || fail "a turn of the wheel did not scroll the grid"
}

# The wheel down until the selected tile's outline has left the view, then two turns more, so
# that not even a line of the tile is left.
xdotool mousemove --window "$window" 500 400
cp "$shots/selected.png" "$shots/scrolled.png"
for _ in $(seq 20); do
  wheel_turn
  [ "$(outline_box "$shots/scrolled.png")" != none ] || break
done
[ "$(outline_box "$shots/scrolled.png")" = none ] || fail "the selected photo is in view after 20 turns of the wheel"
wheel_turn
wheel_turn
pointer_off_window
# The order waits for the held photo: the view shows the light photos of the name order, loaded.
wait_until 'shoot scrolled && [ "$(outline_box "$shots/scrolled.png")" = none ] && [ "$(light_share scrolled)" -ge 30 ]' 60 ||
  fail "after the wheel the view shows the selected photo or no light photos ($(light_share scrolled)% light; see $shots/scrolled.png)"
[ "$(row_edges scrolled | wc -l)" -gt 2 ] ||
  fail "the grid shows no rows of tiles after the wheel"

# The capture-time order puts the dark photos first: once the held photo is read, the view turns
# dark where it stands. A grid that followed the selected photo to the end would scroll from the
# frame of the new order on, before any dark picture is drawn, and end there, the selected photo
# outlined among light ones.
let_held_go
wait_until 'shoot after && { [ "$(outline_box "$shots/after.png")" != none ] || [ "$(dark_share after)" -ge 30 ]; }' 60 ||
  fail "a minute after the held photo went on, the view shows neither the new order nor the selected photo (see $shots/after.png)"
[ "$(outline_box "$shots/after.png")" = none ] ||
  fail "after the new order the grid scrolled to the selected photo (outlined at $(outline_box "$shots/after.png")), away from the user's scroll"
[ "$(light_share after)" -lt 5 ] || fail "after the new order the view shows light photos ($(light_share after)%)"
rows_still scrolled after ||
  fail "the rows in view moved with the new order (edges $(tr '\n' ' ' <"$work/scrolled.edges")before, $(tr '\n' ' ' <"$work/after.edges")after)"

close_window
# The resume point saved at exit is the top of the view: a few rows down, where the wheel left it.
top=$(tr -d ' \n' <"$work/data/Quillmar/settings.json" | sed -n 's/.*"resume":{[^}]*"index":\([0-9]*\).*/\1/p')
[ -n "$top" ] && [ "$top" -gt 1 ] && [ "$top" -lt $((count / 2)) ] ||
  fail "the grid's view began at photo ${top:-?} of $count, not a few rows down from the top"
echo "user scroll test passed"
