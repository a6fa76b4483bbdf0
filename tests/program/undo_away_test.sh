#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a folder of real photos: a photo is
# kept, then the folder is renamed away by another program, as a card unplugged or a mount gone
# takes it. Ctrl+Z then waits: the photo stays in keep, the window says the folder cannot be
# reached, and nothing is lost from the history. Once the folder is back, Ctrl+Z brings the photo
# to its place, the notice goes, and the next keep works as ever.
# Usage: undo_away_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "undo"

photos=$work/photos
away=$work/away
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 4 900x600
save_window_settings

# The failure notice is on screen; the screenshot is kept as $1.png.
notice_shown() {
  import -window "$window" "$shots/$1.png" 2>/dev/null && [ "$(notice_pixels "$shots/$1.png")" -ge 200 ]
}

start_program "$binary" "$photos"
pointer_off_window

# Keys are dropped until the folder is listed: once it is, the key keeps the selected photo.
key_when_listed Up '[ "$(kept)" != 0 ]' || true
[ "$(kept)" = 1 ] || fail "the up arrow kept $(kept) photos"
name=$(basename "$(find "$photos/keep" -maxdepth 1 -type f)")
# The keep's answer is in once the grid shows the three photos left; a failed keep would show its
# notice with it.
wait_until 'import -window "$window" "$shots/kept.png" 2>/dev/null && [ "$(first_row_tiles "$shots/kept.png" | wc -l)" = 3 ]' 20 ||
  fail "the grid does not show the three photos left after the keep: $(first_row_tiles "$shots/kept.png" | tr '\n' ' ')"
! notice_shown kept || fail "a notice is on screen after the keep"

mv "$photos" "$away"
xdotool key --clearmodifiers ctrl+z
wait_for 'notice_shown away' || fail "no notice after Ctrl+Z with the folder away"
[ -f "$away/keep/$name" ] && [ ! -e "$away/$name" ] && [ ! -e "$photos" ] ||
  fail "with the folder away the undo moved files: $(ls -R "$work")"

mv "$away" "$photos"
xdotool key --clearmodifiers ctrl+z
wait_for '[ -f "$photos/$name" ] && [ ! -e "$photos/keep" ]' ||
  fail "the retried undo did not bring $name back: $(ls -R "$photos")"
[ "$(find "$photos" -type f | wc -l)" = 4 ] || fail "photos after the undo: $(ls -R "$photos")"
wait_for '! notice_shown back' || fail "the notice stayed after the undo that brought $name back"

# The session goes on: the folder was listed again, and a keep is taken.
xdotool key --clearmodifiers Up
wait_for '[ "$(kept)" = 1 ]' || fail "the up arrow after the undo kept $(kept) photos"

close_window
echo "undo away test passed; screenshots in $shots"
