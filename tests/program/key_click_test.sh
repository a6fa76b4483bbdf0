#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): the pointer rests on the first tile, and
# a key's decision or an undo slides another photo under it. A click there 100 ms after the key
# is held back: it keeps nothing, then or later. A click a second after the key keeps the photo
# under the pointer, as a calm click does.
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
sleep 3  # the scan, the thumbnails and the exact-copy check

kept_names() { find "$photos/keep" -maxdepth 1 -type f -printf '%f ' 2>/dev/null | tr ' ' '\n' | sort | tr '\n' ' '; }
# Presses KEY, and clicks where the pointer rests DELAY seconds later; then until the key's
# decision is in keep/ or the undo has taken a photo back, and a second more for a keep too many.
key_then_click() {  # key, delay, the number of kept photos the key leaves
  xdotool key --clearmodifiers "$1" sleep "$2" click 1
  wait_for "[ \$(kept) = $3 ]" || true
  sleep 1
}

# On the first tile, inside a portrait one too (tiles are about 127 points high below a top bar
# of about 50, and portrait ones about 85 wide), above its rotate button. The first photo
# is the selected one, so each keep by key slides the next one under the pointer.
xdotool mousemove --window "$window" 40 115 sleep 0.5
import -window "$window" "$shots/before.png"

key_then_click Up 0.1 1
import -window "$window" "$shots/after-keep.png"
[ "$(kept_names)" = "IMG_0001.jpg " ] || fail "a click 100 ms after the keep key kept: $(kept_names)"

# IMG_0002 is under the pointer and selected: the key keeps it and IMG_0003 slides in.
key_then_click Up 1 2
wait_for '[ $(kept) = 3 ]' || true
[ "$(kept_names)" = "IMG_0001.jpg IMG_0002.jpg IMG_0003.jpg " ] ||
  fail "a click a second after the keep key did not keep the photo under the pointer: $(kept_names)"

# The undo takes IMG_0003 back to the first tile, under the pointer in place of IMG_0004.
key_then_click ctrl+z 0.1 2
import -window "$window" "$shots/after-undo.png"
[ -e "$photos/IMG_0003.jpg" ] || fail "Ctrl+Z did not take IMG_0003 back"
[ "$(kept_names)" = "IMG_0001.jpg IMG_0002.jpg " ] || fail "a click 100 ms after Ctrl+Z kept: $(kept_names)"

close_window
echo "key click test passed"
