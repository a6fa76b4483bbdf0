#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): a photo with a whole-second last-write
# time, as a card import leaves it, is seen in the grid and in the viewer, then kept. Another
# program turns the kept file by its orientation tag in place, keeping its size and last-write
# time (only the status-change time tells the edit), and Undo brings the file back. The grid and
# the viewer then show the turned picture, not the one the program had made of the unturned file.
# Usage: turned_photo_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "turned photo"

photos=$work/photos
mkdir -p "$photos" "$work/data/Quillmar"
# Left half red, right half green: turned a quarter clockwise, red lies on top of green. Colours
# that nothing else on screen has; the other photos are grey.
red='#c81e1e'
green='#1ec81e'
convert -size 900x600 "xc:$red" \( -size 450x600 "xc:$green" \) -geometry +450+0 -composite -quality 95 \
  "$photos/p1.jpg"
# An orientation tag from the start, so that turning the photo changes a value and not the length.
exiftool -q -overwrite_original -Orientation#=1 "$photos/p1.jpg"
convert -size 900x600 xc:gray70 "$photos/p2.jpg"
convert -size 900x600 xc:gray40 "$photos/p3.jpg"
# Whole seconds, oldest first: p1 is the first photo in the capture-time order.
for i in 1 2 3; do touch -d "@$((1700000000 + i * 60))" "$photos/p$i.jpg"; done
cat >"$work/data/Quillmar/settings.json" <<'JSON'
{
  "window": {"position_pixels": [100.0, 100.0], "size": [1000.0, 700.0], "maximized": false}
}
JSON

kept() { find "$photos/keep" -maxdepth 1 -type f 2>/dev/null | wc -l; }

# The box "W H X Y" of the pixels of about the colour in a screenshot, or "none" for fewer than 200.
colour_box() {  # png, colour
  local found
  found=$(convert "$1" -fuzz 10% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:int(mean*w*h+0.5)] %@' info: 2>/dev/null) || { echo none; return; }
  if [ "${found%% *}" -lt 200 ]; then echo none; else echo "${found#* }" | tr 'x+' '  '; fi
}

# The photo's two halves in a screenshot of the window, red above green (turned) or not.
halves() { echo "red: $(colour_box "$1" "$red"), green: $(colour_box "$1" "$green")"; }

# Turned a quarter clockwise: the red half lies right on top of the green one, as wide and as far
# left, each at least the given height, the two together taller than wide.
shows_turned() {  # png, least height of a half
  local red_box green_box rw rh rx ry gw gh gx gy
  red_box=$(colour_box "$1" "$red")
  green_box=$(colour_box "$1" "$green")
  [ "$red_box" != none ] && [ "$green_box" != none ] || return 1
  read -r rw rh rx ry <<<"$red_box"
  read -r gw gh gx gy <<<"$green_box"
  ((rh >= $2 && gh >= $2)) || return 1
  ((ry + rh <= gy + 4 && gy - (ry + rh) <= 8)) || return 1
  ((rx - gx <= 4 && gx - rx <= 4 && rw - gw <= 4 && gw - rw <= 4)) || return 1
  ((gy + gh - ry > rw * 4 / 3))
}

start_program "$binary" "$photos"
xdotool mousemove 1900 1060  # off the window: no tile shows its buttons
wait_for 'import -window "$window" "$shots/before.png" 2>/dev/null && [ "$(colour_box "$shots/before.png" "$red")" != none ]' 20 ||
  fail "the grid never showed the photo"
! shows_turned "$shots/before.png" 40 || fail "the grid shows the photo turned before it was turned: $(halves "$shots/before.png")"
# The viewer too makes its picture of the unturned file.
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
# Fitted to the full screen below the top bar: each half about 770 x 1030 pixels.
wait_for 'import -window "$window" "$shots/viewer-before.png" 2>/dev/null &&
  [ "$(colour_box "$shots/viewer-before.png" "$red" | cut -d" " -f2)" -ge 900 ] 2>/dev/null' ||
  fail "the viewer never showed the photo: $(halves "$shots/viewer-before.png")"
! shows_turned "$shots/viewer-before.png" 400 ||
  fail "the viewer shows the photo turned before it was turned: $(halves "$shots/viewer-before.png")"
xdotool key --clearmodifiers Escape
wait_for '! xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not close"

# The first key the program takes (keys are dropped until the folder is listed) keeps p1.
for _ in $(seq 10); do
  xdotool key --clearmodifiers Up
  wait_for '[ "$(kept)" != 0 ]' 2 && break
done
[ -e "$photos/keep/p1.jpg" ] || fail "the up arrow did not keep p1: keep holds $(ls "$photos/keep" 2>/dev/null)"
wait_for 'import -window "$window" "$shots/kept.png" 2>/dev/null && [ "$(colour_box "$shots/kept.png" "$red")" = none ]' ||
  fail "the kept photo is still in the grid"

# Another program turns the kept file in place: the same length and last-write time, new bytes.
before=$(stat -c '%s %.9Y %.9Z' "$photos/keep/p1.jpg")
exiftool -q -P -overwrite_original -Orientation#=6 "$photos/keep/p1.jpg"
after=$(stat -c '%s %.9Y %.9Z' "$photos/keep/p1.jpg")
[ "${after% *}" = "${before% *}" ] || fail "the turn changed the size or the last-write time: $before, then $after"
[ "${after##* }" != "${before##* }" ] || fail "the turn left the status-change time: $before, then $after"
[ "$(exiftool -s3 -n -Orientation "$photos/keep/p1.jpg")" = 6 ] || fail "the kept file was not turned"

xdotool key --clearmodifiers ctrl+z
wait_for '[ -e "$photos/p1.jpg" ] && [ ! -e "$photos/keep/p1.jpg" ]' || fail "undo did not bring p1.jpg back"

wait_for 'import -window "$window" "$shots/grid.png" 2>/dev/null && shows_turned "$shots/grid.png" 40' ||
  fail "the grid does not show p1.jpg turned: $(halves "$shots/grid.png")"

# Undo selected the photo it brought back: the viewer opens on it.
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
# Turned, each half about 690 x 515 pixels.
wait_for 'import -window "$window" "$shots/viewer.png" 2>/dev/null && shows_turned "$shots/viewer.png" 400' ||
  fail "the viewer does not show p1.jpg turned: $(halves "$shots/viewer.png")"

xdotool key --clearmodifiers Escape alt+F4
wait_for '! kill -0 "$app" 2>/dev/null' || fail "the window did not close"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "quillmar ended with $status: $(cat "$work/stderr")"
echo "turned photo test passed; screenshots in $shots"
