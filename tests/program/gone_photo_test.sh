#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): once the folder is listed, another program
# (a file manager, a sync tool, another window) takes the selected photo away. The up arrow then
# moves nothing: a notice says so and the grid no longer shows the photo. The next up arrow keeps
# the photo that is there.
# Usage: gone_photo_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "gone photo"

# Flat colours that nothing else on screen has.
red='#c81e1e'
green='#1ec81e'

photos=$work/photos
mkdir -p "$photos"
# a.jpg is first by name, b.jpg first once the capture times are in: the grid showing b.jpg left
# of a.jpg says the listing's look at the files is done.
convert -size 900x600 "xc:$red" -quality 95 "$photos/a.jpg"
convert -size 900x600 "xc:$green" -quality 95 "$photos/b.jpg"
touch -d "@1700000060" "$photos/a.jpg"
touch -d "@1700000000" "$photos/b.jpg"
save_window_settings

shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
notice_shown() { shot "$1" && [ "$(notice_pixels "$shots/$1.png")" -ge 200 ]; }
left_of() {  # png, colour, colour: the first colour's box starts left of the second's
  local first second
  first=$(colour_box "$1" "$2")
  second=$(colour_box "$1" "$3")
  [ "$first" != none ] && [ "$second" != none ] && [ "$(echo "$first" | cut -d+ -f2)" -lt "$(echo "$second" | cut -d+ -f2)" ]
}
listing() { ls -R "$work"; }

start_program "$binary" "$photos"
pointer_off_window
wait_for 'shot listed && left_of "$shots/listed.png" "$green" "$red"' 20 ||
  fail "the grid never showed the photos in capture-time order (see $shots/listed.png)"

# The selected photo goes, the other stays.
if outlined_tile_shows "$shots/listed.png" "$green"; then
  gone=b.jpg gone_colour=$green stays=a.jpg stays_colour=$red
else
  outlined_tile_shows "$shots/listed.png" "$red" || fail "no photo is selected (see $shots/listed.png)"
  gone=a.jpg gone_colour=$red stays=b.jpg stays_colour=$green
fi
mv "$photos/$gone" "$work/$gone"
xdotool key --clearmodifiers Up
wait_for 'notice_shown refused' || fail "no notice after the up arrow on a photo taken away"
[ ! -e "$photos/keep" ] && [ -f "$work/$gone" ] && [ -f "$photos/$stays" ] ||
  fail "the up arrow on a photo taken away moved files: $(listing)"
wait_for 'shot relisted && [ "$(colour_pixels "$shots/relisted.png" "$gone_colour")" = 0 ]' ||
  fail "the grid still shows the photo taken away (see $shots/relisted.png)"
[ "$(colour_pixels "$shots/relisted.png" "$stays_colour")" -gt 5000 ] ||
  fail "the grid lost $stays (see $shots/relisted.png)"

xdotool key --clearmodifiers Up
wait_for '[ "$(kept)" = 1 ]' || fail "the second up arrow kept $(kept) photos: $(listing)"
[ -f "$photos/keep/$stays" ] || fail "the second up arrow kept another file: $(listing)"

close_window
echo "gone photo test passed; screenshots in $shots"
