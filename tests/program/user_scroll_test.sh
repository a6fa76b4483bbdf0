#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a fresh folder whose capture-time
# order arrives seconds after the name order (JPEGs without EXIF whose headers hold many thousand
# empty comments, modified in the reverse of their names' order). The second photo is selected,
# then the wheel scrolls the grid down until its tile is out of view. The order then carries the
# selected photo to the end of the list; the view stays where the wheel left it.
# The first half of the names are light grey, the second half dark grey, so the photos in view
# show which order has come. Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
# Usage: user_scroll_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "user scroll"

photos=$work/photos
count=120
mkdir -p "$photos"
# Greys, so that no pixel of a picture has the outline's colour.
convert -size 900x600 xc:gray80 -quality 90 "$work/light.jpg"
convert -size 900x600 xc:gray25 -quality 90 "$work/dark.jpg"
for i in $(seq 1 "$count"); do
  base=$work/light.jpg
  [ "$i" -le $((count / 2)) ] || base=$work/dark.jpg
  late_order_photo "$base" "$(printf 'p%03d.jpg' "$i")" "$photos" "$i"
done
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
# True for a box on the second tile of the first row.
on_second_tile() {
  [ "$1" != none ] || return 1
  local corner=${1#*+}
  [ "${corner%+*}" -gt 100 ] && [ "${corner%+*}" -lt 500 ] && [ "${corner#*+}" -lt 50 ]
}

start_program "$binary" "$photos"
pointer_off_window

# The first key the program takes (keys are dropped until the folder is listed) selects p002.
key_until_listed Right 'shoot selected && on_second_tile "$(outline_box "$shots/selected.png")"' || true
on_second_tile "$(outline_box "$shots/selected.png")" || fail "the right arrow did not select the second photo"

# Over the grid, the wheel down until the selected tile's outline has left the view.
xdotool mousemove --window "$window" 500 400
for _ in $(seq 12); do
  xdotool click 5
  sleep 0.2
  shoot scrolled
  [ "$(outline_box "$shots/scrolled.png")" != none ] || break
done
xdotool click --repeat 2 --delay 200 5  # not even a line of the tile left at the top
pointer_off_window
sleep 0.5
shoot scrolled
[ "$(outline_box "$shots/scrolled.png")" = none ] ||
  fail "the selected photo is in view after the wheel: the wheel did not scroll, or the capture-time order came too early for this test"
[ "$(light_share scrolled)" -ge 30 ] ||
  fail "the view shows no light photos ($(light_share scrolled)% light): the capture-time order came too early for this test, or the pictures did not load"

# The capture-time order puts the dark photos first: the view turns dark where it stands, unless
# the grid follows the selected photo to the end, where it is outlined among light photos.
deadline=$((SECONDS + 120))
while shoot after && [ "$(light_share after)" -ge 5 ] && [ "$(outline_box "$shots/after.png")" = none ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the capture-time order did not arrive within two minutes"
  sleep 0.2
done
sleep 2  # a scroll to the selected photo would be animated; the new photos' pictures load
shoot after
[ "$(outline_box "$shots/after.png")" = none ] ||
  fail "after the new order the grid scrolled to the selected photo (outlined at $(outline_box "$shots/after.png")), away from the user's scroll"
[ "$(light_share after)" -lt 5 ] || fail "after the new order the view shows light photos ($(light_share after)%)"
# A picture not yet at its final size may end a fraction of a pixel short of its tile, so
# an edge may lie one pixel off; a scroll moves every edge.
row_edges scrolled >"$work/scrolled.edges"
row_edges after >"$work/after.edges"
moved=$(paste "$work/scrolled.edges" "$work/after.edges" |
  awk -F'\t' '$1 == "" || $2 == "" { gone = 1 } { d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d } END { print gone ? "all" : m + 0 }')
[ "$(wc -l <"$work/scrolled.edges")" -gt 2 ] || fail "the grid shows no rows of tiles after the wheel"
[ "$moved" != all ] && [ "$moved" -le 1 ] ||
  fail "the rows in view moved with the new order (edges $(tr '\n' ' ' <"$work/scrolled.edges")before, $(tr '\n' ' ' <"$work/after.edges")after)"

close_window
# The resume point saved at exit is the top of the view: a few rows down, where the wheel left it.
top=$(tr -d ' \n' <"$work/data/Quillmar/settings.json" | sed -n 's/.*"resume":{[^}]*"index":\([0-9]*\).*/\1/p')
[ -n "$top" ] && [ "$top" -gt 1 ] && [ "$top" -lt $((count / 2)) ] ||
  fail "the grid's view began at photo ${top:-?} of $count, not a few rows down from the top"
echo "user scroll test passed"
