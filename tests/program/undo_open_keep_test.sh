#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): a photo is kept, which makes "keep", and
# the folder button opens that "keep" (the folder picker is a stand-in on PATH that answers with
# it). Ctrl+Z then brings the photo back to its folder: "keep" stays, empty and open, the grid
# shows no tile, no notice comes, and the settings name "keep" as the last folder.
# Usage: undo_open_keep_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "undo in the open keep folder"

photos=$work/photos
mkdir -p "$photos" "$work/data/Quillmar" "$work/bin"
# A flat colour that nothing else on screen has; two greys, so that no photo is an exact copy.
colour='#c81e1e'
convert -size 900x600 "xc:$colour" -quality 95 "$photos/p1.jpg"
convert -size 900x600 xc:gray70 "$photos/p2.jpg"
convert -size 900x600 xc:gray40 "$photos/p3.jpg"
# Oldest first: p1 is the first photo in the capture-time order, the one the first key keeps.
for i in 1 2 3; do touch -d "@$((1700000000 + i * 60))" "$photos/p$i.jpg"; done
save_window_settings
cat >"$work/bin/zenity" <<SH
#!/bin/sh
echo "$photos/keep"
SH
chmod +x "$work/bin/zenity"

# How many pixels of the window's screenshot ($shots/$2.png) have about the colour $1.
pixels_of() {
  if import -window "$window" "$shots/$2.png" 2>/dev/null; then colour_pixels "$shots/$2.png" "$1"; else echo 0; fi
}
notice_shown() { [ "$(notice_pixels "$shots/$1.png")" -ge 200 ]; }

PATH=$work/bin:$PATH start_program "$binary" "$photos"
pointer_off_window  # no tile shows its buttons
wait_for '[ "$(pixels_of "$colour" start)" -gt 5000 ]' 20 || fail "the grid never showed p1"

# Keys are dropped until the folder is listed: once it is, the key keeps p1.
key_when_listed Up '[ -e "$photos/keep/p1.jpg" ]' || fail "the up arrow did not keep p1: $(ls -R "$photos")"
wait_for '[ "$(pixels_of "$colour" kept)" = 0 ]' || fail "the kept photo is still in the grid"

# The top bar's first button: the folder picker, which answers with "keep".
xdotool mousemove --window "$window" 24 20 click 1
pointer_off_window
wait_for '[ "$(pixels_of "$colour" keep)" -gt 5000 ]' || fail "the grid of keep does not show p1"

xdotool key --clearmodifiers ctrl+z
wait_for '[ -e "$photos/p1.jpg" ] && [ ! -e "$photos/keep/p1.jpg" ]' ||
  fail "Ctrl+Z did not bring p1 back: $(ls -R "$photos")"
[ -d "$photos/keep" ] || fail "the undo removed the folder open"
[ -z "$(ls -A "$photos/keep")" ] || fail "keep after the undo: $(ls -A "$photos/keep")"
# The grid without p1 is the undo's answer, which brings any notice with it.
wait_for '[ "$(pixels_of "$colour" undone)" = 0 ]' || fail "the grid still shows the tile of p1, which left"
[ "$(pixels_of "$colour" settled)" = 0 ] || fail "the grid shows the tile of p1 again"
! notice_shown settled || fail "a notice is on screen after the undo: $(cat "$work/stderr")"
# Nor a tile of the photo folder's other photos: the folder open is still "keep".
for grey in gray70 gray40; do
  count=$(convert "$shots/settled.png" -fuzz 3% -fill black +opaque "$grey" -fill white -opaque "$grey" \
    -format '%[fx:int(mean*w*h+0.5)]' info:)
  [ "$count" -lt 1000 ] || fail "the grid shows a $grey tile after the undo (see $shots/settled.png)"
done

press_until_ended "$app" "$window" alt+F4 || fail "the window did not close"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "quillmar ended with $status: $(cat "$work/stderr")"
settings=$work/data/Quillmar/settings.json
python3 - "$settings" "$(realpath "$photos/keep")" <<'PY' || fail "settings.json does not name keep: $(cat "$settings")"
import json, sys
assert json.load(open(sys.argv[1]))["last_folder"] == sys.argv[2]
PY
echo "undo in the open keep folder test passed; screenshots in $shots"
