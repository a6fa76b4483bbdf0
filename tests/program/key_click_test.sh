#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): the pointer rests on the first tile, and
# a key's decision or an undo slides another photo under it. A click there 100 ms after the key
# is held back: it keeps nothing, then or later. A click later than the double-click time after
# the photo slid in keeps the photo under the pointer, as a calm click does.
# Usage: key_click_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "click after a key"

photos="$work/photos"
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 9 900x600
save_window_settings

start_program "$binary" "$photos"
shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
# Listed, with the capture records in: nothing moves under the pointer by itself any more.
wait_until 'shot listed && mixed_tiles "$shots/listed.png"' 60 ||
  fail "the grid never showed the photos with their aspects (see $shots/listed.png)"

kept_names() { find "$photos/keep" -maxdepth 1 -type f -printf '%f ' 2>/dev/null | tr ' ' '\n' | sort | tr '\n' ' '; }
# The mean colour ("R G B") of a patch at the top of the first tile, clear of its buttons.
first_tile_colour() { convert "$shots/$1.png" -crop 60x25+70+55 +repage -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:; }
# True when the first tile of shot $1 shows another picture than the one of shot $2.
first_tile_changed() {
  echo "$(first_tile_colour "$1") $(first_tile_colour "$2")" |
    awk '{ for (c = 1; c <= 3; c++) { d = $c - $(c + 3); if (d < 0) d = -d; if (d > 20) changed = 1 } } END { exit !changed }'
}
# True when the first tile of shot $1 is a portrait one.
first_tile_portrait() { [ "$(first_row_tiles "$shots/$1.png" | head -n 1 | cut -d+ -f1)" -lt 120 ]; }

# On the first tile, inside a portrait one too (tiles are about 127 points high below a top bar
# of about 50, and portrait ones about 85 wide), above its rotate button. The first photo
# is the selected one, so each keep by key slides the next one under the pointer. Each step waits
# for the window to show the key's answer; the names are checked once more after the program's
# end, when a click held back can keep nothing any more.
xdotool mousemove --window "$window" 40 115 sleep 0.5
shot before

# A click 100 ms after the key: IMG_0002 slides in, and the click keeps nothing.
xdotool key --clearmodifiers Up sleep 0.1 click 1
wait_until 'shot after-keep && first_tile_changed after-keep before' 20 ||
  fail "the keep key's answer never showed: the first tile still shows IMG_0001 (see $shots/after-keep.png)"
[ "$(kept_names)" = "IMG_0001.jpg " ] || fail "a click 100 ms after the keep key kept: $(kept_names)"

# IMG_0002 is under the pointer and selected: the key keeps it and IMG_0003, a portrait one,
# slides in. A click more than the double-click time (400 ms here) after that keeps IMG_0003.
xdotool key --clearmodifiers Up
wait_until 'shot slid && first_tile_portrait slid' 20 ||
  fail "the second keep key's answer never showed: no portrait photo on the first tile (see $shots/slid.png)"
sleep 0.6  # the click comes later than the double-click time after the change seen
xdotool click 1
wait_for '[ $(kept) = 3 ]' || true
[ "$(kept_names)" = "IMG_0001.jpg IMG_0002.jpg IMG_0003.jpg " ] ||
  fail "a click a second after the keep key did not keep the photo under the pointer: $(kept_names)"

# The undo takes IMG_0003 back to the first tile, under the pointer in place of IMG_0004.
xdotool key --clearmodifiers ctrl+z sleep 0.1 click 1
wait_until 'shot after-undo && first_tile_portrait after-undo' 20 ||
  fail "the undo's answer never showed: IMG_0003 is not back on the first tile (see $shots/after-undo.png)"
[ -e "$photos/IMG_0003.jpg" ] || fail "Ctrl+Z did not take IMG_0003 back"
[ "$(kept_names)" = "IMG_0001.jpg IMG_0002.jpg " ] || fail "a click 100 ms after Ctrl+Z kept: $(kept_names)"

close_window
[ "$(kept_names)" = "IMG_0001.jpg IMG_0002.jpg " ] || fail "by the program's end the clicks kept: $(kept_names)"
echo "key click test passed"
