#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on ten photos P01 to P10, the viewer on
# P05: another program takes P03 away, and a middle click, which rejects P01 to P05, moves nothing.
# The notice says so, the viewer still shows P05, and the next key rejects P05, not P04 that now
# follows the photo taken away. Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
# Usage: refused_reject_through_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "refused reject through"

# One flat colour per photo, none of them the program's own; the names' order is the capture order.
colours=('#c81e1e' '#1ec81e' '#1e1ec8' '#c8c81e' '#c81ec8' '#1ec8c8' '#783c14' '#14783c' '#3c1478' '#f0a0c8')
photos=$work/photos
mkdir -p "$photos"
for n in $(seq 10); do
  name=$(printf 'P%02d.jpg' "$n")
  convert -size 900x600 "xc:${colours[n - 1]}" -quality 95 "$photos/$name"
  touch -d "@$((1700000000 + n * 60))" "$photos/$name"
done
save_window_settings

shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
rejected_names() { find "$photos/rejected" -maxdepth 1 -type f -printf '%f\n' 2>/dev/null | sort | tr '\n' ' '; }
listing() { ls -R "$photos" "$work/P03.jpg"; }
# Whether the grid in a new shot $1 has the outline on photo $2's tile.
outlined() { shot "$1" && outlined_tile_shows "$shots/$1.png" "${colours[$2 - 1]}"; }
# Whether the full-screen viewer in shot $1 shows photo $2: the middle of the screen has its colour.
shows() {
  [ "$(colour_pixels "$shots/$1.png" "${colours[$2 - 1]}" -crop "40x40+$((screen_width / 2 - 20))+$((screen_height / 2 - 20))" +repage)" -ge 1500 ]
}

start_program "$binary" "$photos"
pointer_off_window
# The outline comes with the listing, and keys are taken from then on.
wait_for 'outlined start 1' 20 || fail "P01 is not selected after the start (see $shots/start.png)"
for n in 2 3 4 5; do
  xdotool key --clearmodifiers Right
  wait_for "outlined grid-$n $n" || fail "the right arrow did not select P0$n (see $shots/grid-$n.png)"
done
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
read -r screen_width screen_height <<<"$(screen_size)"
wait_for 'shot viewer && shows viewer 5' || fail "the viewer does not show P05 (see $shots/viewer.png)"

mv "$photos/P03.jpg" "$work/P03.jpg"
xdotool mousemove $((screen_width / 2)) $((screen_height / 2)) sleep 0.5 click 2
wait_for 'shot refused && [ "$(notice_pixels "$shots/refused.png")" -ge 200 ]' ||
  fail "no notice after the middle click with P03 taken away (see $shots/refused.png)"
[ ! -e "$photos/rejected" ] || fail "the middle click with P03 taken away moved files: $(listing)"
# Once the answer is in, the viewer goes on showing the photo that was clicked.
wait_for 'shot answered && shows answered 5' ||
  fail "after the refusal the viewer does not show P05 (see $shots/answered.png$(shows answered 4 && echo ': P04'))"

xdotool key --clearmodifiers Down
wait_for '[ -n "$(rejected_names)" ]' || fail "the down arrow after the refusal rejected nothing: $(listing)"
[ "$(rejected_names)" = "P05.jpg " ] || fail "the down arrow after the refusal rejected $(rejected_names), not P05.jpg"
[ -f "$photos/P04.jpg" ] || fail "P04.jpg left the folder: $(listing)"
close_window Escape alt+F4
echo "refused reject through test passed; screenshots in $shots"
