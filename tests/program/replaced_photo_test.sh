#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): a photo is kept, another program copies a
# different picture over the kept file, and Undo brings the file back. The grid and the viewer then
# show the new picture, not the one the program had made of the old bytes. The new file differs in
# size and in last-write time from the old one, as a copy over it does.
# Usage: replaced_photo_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "replaced photo"

photos=$work/photos
mkdir -p "$photos" "$work/data/Quillmar"
# Flat colours that nothing else on screen has; two greys, so that no photo is an exact copy.
old_colour='#c81e1e'
new_colour='#c828c8'
convert -size 900x600 "xc:$old_colour" -quality 95 "$photos/p1.jpg"
convert -size 900x600 xc:gray70 "$photos/p2.jpg"
convert -size 900x600 xc:gray40 "$photos/p3.jpg"
# The same shape, so that the layout stays, but other bytes.
convert -size 960x640 "xc:$new_colour" -quality 95 "$work/replacement.jpg"
[ "$(stat -c %s "$work/replacement.jpg")" != "$(stat -c %s "$photos/p1.jpg")" ] ||
  fail "the replacement has the size of the photo it replaces"
# Oldest first: p1 is the first photo in the capture-time order.
for i in 1 2 3; do touch -d "@$((1700000000 + i * 60))" "$photos/p$i.jpg"; done
cat >"$work/data/Quillmar/settings.json" <<'JSON'
{
  "window": {"position_pixels": [100.0, 100.0], "size": [1000.0, 700.0], "maximized": false}
}
JSON

kept() { find "$photos/keep" -maxdepth 1 -type f 2>/dev/null | wc -l; }

# How many pixels of the window's screenshot have about the colour.
shot=$work/shot.png
pixels_of() {  # colour, window
  local count=
  if import -window "$2" "$shot" 2>/dev/null; then
    count=$(convert "$shot" -fuzz 8% -fill black +opaque "$1" -fill white -opaque "$1" \
      -format '%[fx:mean] %w %h' info: 2>/dev/null | awk '{ printf "%d", $1 * $2 * $3 + 0.5 }')
  fi
  echo "${count:-0}"
}

start_program "$binary" "$photos"
xdotool mousemove 1900 1060  # off the window: no tile shows its buttons
wait_for '[ "$(pixels_of "$old_colour" "$window")" -gt 5000 ]' 20 || fail "the grid never showed the first photo"

# The first key the program takes (keys are dropped until the folder is listed) keeps p1.
for _ in $(seq 10); do
  xdotool key --clearmodifiers Up
  wait_for '[ "$(kept)" != 0 ]' 2 && break
done
[ -e "$photos/keep/p1.jpg" ] || fail "the up arrow did not keep p1: keep holds $(ls "$photos/keep" 2>/dev/null)"
wait_for '[ "$(pixels_of "$old_colour" "$window")" = 0 ]' || fail "the kept photo is still in the grid"

# Another program writes new bytes under the kept file's name; Undo brings the file back.
cp "$work/replacement.jpg" "$photos/keep/p1.jpg"
xdotool key --clearmodifiers ctrl+z
wait_for '[ -e "$photos/p1.jpg" ] && [ ! -e "$photos/keep/p1.jpg" ]' || fail "undo did not bring p1.jpg back"
cmp -s "$work/replacement.jpg" "$photos/p1.jpg" || fail "the restored p1.jpg is not the copied file"

wait_for '[ "$(pixels_of "$new_colour" "$window")" -gt 5000 ]' ||
  fail "the grid does not show the new picture of p1.jpg ($(pixels_of "$old_colour" "$window") pixels of the old one)"
old=$(pixels_of "$old_colour" "$window")
[ "$old" = 0 ] || fail "the grid still shows the old picture of p1.jpg in $old pixels"

# Undo selected the photo it brought back: the viewer opens on it.
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
# Fitted to the full screen below the top bar: about 1540 x 1030 pixels.
wait_for '[ "$(pixels_of "$new_colour" "$window")" -gt 1200000 ]' ||
  fail "the viewer does not show the new picture of p1.jpg ($(pixels_of "$old_colour" "$window") pixels of the old one)"
old=$(pixels_of "$old_colour" "$window")
[ "$old" = 0 ] || fail "the viewer still shows the old picture of p1.jpg in $old pixels"

xdotool key --clearmodifiers Escape alt+F4
wait_for '! kill -0 "$app" 2>/dev/null' || fail "the window did not close"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "quillmar ended with $status: $(cat "$work/stderr")"
echo "replaced photo test passed"
