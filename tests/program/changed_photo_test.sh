#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): a photo is seen in the grid and in the
# viewer, then kept; another program changes the kept file, and Undo brings the file back. The
# grid and the viewer then show the new picture, not the one the program had made of the old
# bytes. The edit is one of:
#   replaced  a different picture copied over the file: other size, other last-write time
#   turned    the file turned by its orientation tag in place, keeping its size and its
#             whole-second last-write time, as a card import leaves it (only the status-change
#             time tells the edit)
# Usage: changed_photo_test.sh <quillmar binary> <edit>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
edit=$2
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "$edit photo"

# Flat colours that nothing else on screen has; the other photos are grey.
red='#c81e1e'
green='#1ec81e'
magenta='#c828c8'

# Each edit: the first photo p1.jpg, the edit of its kept copy, and what a screenshot of the grid
# or of the viewer shows of it. "old" is the picture of the first bytes, "new" that of the edited
# ones; "trace" is true while any pixel of the old picture is left where the new one should be,
# "gone" once the grid shows nothing of the photo.

replaced_photo() {
  convert -size 900x600 "xc:$red" -quality 95 "$photos/p1.jpg"
  # The same shape, so that the layout stays, but other bytes.
  convert -size 960x640 "xc:$magenta" -quality 95 "$work/replacement.jpg"
  [ "$(stat -c %s "$work/replacement.jpg")" != "$(stat -c %s "$photos/p1.jpg")" ] ||
    fail "the replacement has the size of the photo it replaces"
}
replaced_edit() {
  cp "$work/replacement.jpg" "$photos/keep/p1.jpg"
}
replaced_restored() {
  cmp -s "$work/replacement.jpg" "$photos/p1.jpg" || fail "the restored p1.jpg is not the copied file"
}
# Three quarters of the viewer's fitted picture, in pixels.
viewer_share() {
  local w h
  read -r w h <<<"$(viewer_fit "$1" "$2")"
  echo $((w * h * 3 / 4))
}
replaced_shows() {  # old, new, trace or gone; grid or viewer; png
  local least=5000
  case $1 in
    old)
      [ "$2" = grid ] || least=$(viewer_share 900 600)
      [ "$(colour_pixels "$3" "$red")" -gt "$least" ] ;;
    new)
      [ "$2" = grid ] || least=$(viewer_share 960 640)
      [ "$(colour_pixels "$3" "$magenta")" -gt "$least" ] ;;
    trace) [ "$(colour_pixels "$3" "$red")" != 0 ] ;;
    gone) [ "$(colour_pixels "$3" "$red")" = 0 ] ;;
  esac
}
replaced_describe() { echo "$(colour_pixels "$1" "$red") pixels of the old picture, $(colour_pixels "$1" "$magenta") of the new"; }

turned_photo() {
  # Left half red, right half green: turned a quarter clockwise, red lies on top of green.
  convert -size 900x600 "xc:$red" \( -size 450x600 "xc:$green" \) -geometry +450+0 -composite -quality 95 \
    "$photos/p1.jpg"
  # An orientation tag from the start, so that turning the photo changes a value and not the length.
  exiftool -q -overwrite_original -Orientation#=1 "$photos/p1.jpg"
}
turned_edit() {
  local before after
  before=$(stat -c '%s %.9Y %.9Z' "$photos/keep/p1.jpg")
  exiftool -q -P -overwrite_original -Orientation#=6 "$photos/keep/p1.jpg"
  after=$(stat -c '%s %.9Y %.9Z' "$photos/keep/p1.jpg")
  [ "${after% *}" = "${before% *}" ] || fail "the turn changed the size or the last-write time: $before, then $after"
  [ "${after##* }" != "${before##* }" ] || fail "the turn left the status-change time: $before, then $after"
  [ "$(exiftool -s3 -n -Orientation "$photos/keep/p1.jpg")" = 6 ] || fail "the kept file was not turned"
}
turned_restored() { :; }
# The box "W H X Y" of the colour in a screenshot, or "none".
half_box() {
  local box
  box=$(colour_box "$1" "$2")
  if [ "$box" = none ]; then echo none; else echo "$box" | tr 'x+' '  '; fi
}
# Turned a quarter clockwise: the red half lies right on top of the green one, as wide and as far
# left, each at least the given height, the two together taller than wide.
shows_turned() {  # png, least height of a half
  local red_box green_box rw rh rx ry gw gh gx gy
  red_box=$(half_box "$1" "$red")
  green_box=$(half_box "$1" "$green")
  [ "$red_box" != none ] && [ "$green_box" != none ] || return 1
  read -r rw rh rx ry <<<"$red_box"
  read -r gw gh gx gy <<<"$green_box"
  ((rh >= $2 && gh >= $2)) || return 1
  ((ry + rh <= gy + 4 && gy - (ry + rh) <= 8)) || return 1
  ((rx - gx <= 4 && gx - rx <= 4 && rw - gw <= 4 && gw - rw <= 4)) || return 1
  ((gy + gh - ry > rw * 4 / 3))
}
turned_shows() {  # old, new, trace or gone; grid or viewer; png
  local w h
  case $1-$2 in
    old-grid) [ "$(half_box "$3" "$red")" != none ] && ! shows_turned "$3" 40 ;;
    # Fitted to the viewer, the red half is as high as the picture.
    old-viewer)
      read -r w h <<<"$(viewer_fit 900 600)"
      [ "$(half_box "$3" "$red" | cut -d' ' -f2)" -ge $((h * 7 / 8)) ] 2>/dev/null && ! shows_turned "$3" $((h * 3 / 8)) ;;
    new-grid) shows_turned "$3" 40 ;;
    new-viewer)
      read -r w h <<<"$(viewer_fit 600 900)"
      shows_turned "$3" $((h * 3 / 8)) ;;
    # The turned picture has the old one's colours: only their places tell them apart.
    trace-*) return 1 ;;
    gone-*) [ "$(half_box "$3" "$red")" = none ] ;;
  esac
}
turned_describe() { echo "red: $(half_box "$1" "$red"), green: $(half_box "$1" "$green")"; }

case $edit in
  replaced | turned) ;;
  *) fail "no edit '$edit': replaced or turned" ;;
esac
shows() { "${edit}_shows" "$@"; }
describe() { "${edit}_describe" "$@"; }
# Shot $1 of the window shows $2 in $3.
shot_shows() { import -window "$window" "$shots/$1.png" 2>/dev/null && shows "$2" "$3" "$shots/$1.png"; }

photos=$work/photos
mkdir -p "$photos"
"${edit}_photo"
convert -size 900x600 xc:gray70 "$photos/p2.jpg"
convert -size 900x600 xc:gray40 "$photos/p3.jpg"
# Whole seconds, oldest first: p1 is the first photo in the capture-time order.
for i in 1 2 3; do touch -d "@$((1700000000 + i * 60))" "$photos/p$i.jpg"; done
save_window_settings

start_program "$binary" "$photos"
pointer_off_window
wait_for 'shot_shows before old grid' 20 || fail "the grid never showed the photo: $(describe "$shots/before.png")"
# The viewer too makes its picture of the old file.
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
wait_for 'shot_shows viewer-before old viewer' ||
  fail "the viewer never showed the photo: $(describe "$shots/viewer-before.png")"
xdotool key --clearmodifiers Escape
wait_for '! xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not close"

# Listed, the program keeps p1 at the first key.
key_when_listed Up '[ "$(kept)" != 0 ]' || true
[ -e "$photos/keep/p1.jpg" ] || fail "the up arrow did not keep p1: keep holds $(ls "$photos/keep" 2>/dev/null)"
wait_for 'shot_shows kept gone grid' ||
  fail "the kept photo is still in the grid"

"${edit}_edit"
xdotool key --clearmodifiers ctrl+z
wait_for '[ -e "$photos/p1.jpg" ] && [ ! -e "$photos/keep/p1.jpg" ]' || fail "undo did not bring p1.jpg back"
"${edit}_restored"

wait_for 'shot_shows grid new grid' || fail "the grid does not show the new picture of p1.jpg: $(describe "$shots/grid.png")"
! shows trace grid "$shots/grid.png" || fail "the grid still shows the old picture of p1.jpg: $(describe "$shots/grid.png")"

# Undo selected the photo it brought back: the viewer opens on it.
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
wait_for 'shot_shows viewer new viewer' ||
  fail "the viewer does not show the new picture of p1.jpg: $(describe "$shots/viewer.png")"
! shows trace viewer "$shots/viewer.png" ||
  fail "the viewer still shows the old picture of p1.jpg: $(describe "$shots/viewer.png")"

close_window Escape alt+F4
echo "$edit photo test passed; screenshots in $shots"
