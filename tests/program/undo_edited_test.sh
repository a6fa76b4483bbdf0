#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): a RAW+JPEG pair is kept with the key, and
# its kept JPEG is saved by an editor, which writes a new file and renames it onto the old name.
# Ctrl+Z brings the pair back with the edited bytes: no notice comes, the grid shows the edited
# picture, and the next keep takes the pair again. Then another file takes the RAW's old name:
# Ctrl+Z moves nothing and says so, and once the name is cleared Ctrl+Z brings both files back.
# Usage: undo_edited_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "undo of an edited photo"

# Flat colours that nothing else on screen has; the other photos are grey.
red='#c81e1e'
green='#1ec81e'

photos=$work/photos
mkdir -p "$photos"
convert -size 900x600 "xc:$red" -quality 95 "$photos/p1.JPG"
printf 'raw p1' >"$photos/p1.CR2"
convert -size 900x600 xc:gray70 "$photos/p2.jpg"
convert -size 900x600 xc:gray40 "$photos/p3.jpg"
# Oldest first: the pair is the first photo in the capture-time order, the one the first key keeps.
touch -d "@1700000060" "$photos/p1.CR2" "$photos/p1.JPG"
for i in 2 3; do touch -d "@$((1700000000 + i * 60))" "$photos/p$i.jpg"; done
# The edit: the same shape in another colour.
convert -size 900x600 "xc:$green" -quality 95 "$work/edited.jpg"
save_window_settings

shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
pixels_of() { if shot "$2"; then colour_pixels "$shots/$2.png" "$1"; else echo 0; fi; }
notice_shown() { shot "$1" && [ "$(notice_pixels "$shots/$1.png")" -ge 200 ]; }
pair_in() { [ -f "$1/p1.CR2" ] && [ -f "$1/p1.JPG" ]; }
listing() { ls -R "$photos"; }

start_program "$binary" "$photos"
pointer_off_window
wait_for '[ "$(pixels_of "$red" start)" -gt 5000 ]' 20 || fail "the grid never showed p1"

# Keys are dropped until the folder is listed: once it is, the key keeps the pair.
key_when_listed Up 'pair_in "$photos/keep"' || fail "the up arrow did not keep the pair: $(listing)"
wait_for '[ "$(pixels_of "$red" kept)" = 0 ]' || fail "the kept photo is still in the grid"

# The editor's save: a temporary file beside the photo, renamed onto it.
inode=$(stat -c %i "$photos/keep/p1.JPG")
cp "$work/edited.jpg" "$photos/keep/.p1.JPG.saving"
mv -f "$photos/keep/.p1.JPG.saving" "$photos/keep/p1.JPG"
[ "$(stat -c %i "$photos/keep/p1.JPG")" != "$inode" ] || fail "the save kept the file's node"

xdotool key --clearmodifiers ctrl+z
wait_for 'pair_in "$photos" && [ ! -e "$photos/keep" ]' || fail "Ctrl+Z did not bring the pair back: $(listing)"
cmp -s "$work/edited.jpg" "$photos/p1.JPG" || fail "p1.JPG came back without the edit"
[ "$(cat "$photos/p1.CR2")" = "raw p1" ] || fail "p1.CR2 came back changed"
# The edited picture in the grid comes after the undo's answer, which brings any notice with it.
wait_for '[ "$(pixels_of "$green" undone)" -gt 5000 ]' ||
  fail "the grid does not show the edited picture (see $shots/undone.png)"
! notice_shown settled || fail "a notice is on screen after the undo: $(cat "$work/stderr")"
[ "$(colour_pixels "$shots/settled.png" "$green")" -gt 5000 ] || fail "the edited picture left the grid"
[ "$(colour_pixels "$shots/settled.png" "$red")" = 0 ] || fail "the grid still shows the old picture"

# The undo selected the pair it brought back: the next keep takes it again, edit and all.
xdotool key --clearmodifiers Up
wait_for 'pair_in "$photos/keep"' || fail "the up arrow after the undo did not keep the pair: $(listing)"
cmp -s "$work/edited.jpg" "$photos/keep/p1.JPG" || fail "the second keep did not move the edited p1.JPG"
wait_for '[ "$(pixels_of "$green" kept-again)" = 0 ]' || fail "the pair kept again is still in the grid"
! notice_shown kept-again || fail "a notice is on screen after the second keep: $(cat "$work/stderr")"

# Another file takes the RAW's old name: the undo moves neither file and says so.
printf 'another program' >"$photos/p1.CR2"
xdotool key --clearmodifiers ctrl+z
wait_for 'notice_shown taken' || fail "no notice after Ctrl+Z with the RAW's old name taken"
pair_in "$photos/keep" && [ "$(cat "$photos/p1.CR2")" = "another program" ] && [ ! -e "$photos/p1.JPG" ] ||
  fail "the undo moved files at a taken name: $(listing)"
rm "$photos/p1.CR2"
xdotool key --clearmodifiers ctrl+z
wait_for 'pair_in "$photos" && [ ! -e "$photos/keep" ]' ||
  fail "Ctrl+Z after the name was cleared did not bring the pair back: $(listing)"
wait_for '! notice_shown cleared' || fail "the notice stayed after the undo that brought the pair back"
wait_for '[ "$(pixels_of "$green" cleared)" -gt 5000 ]' || fail "the grid does not show the pair after the undo"

close_window
echo "undo of an edited photo test passed; screenshots in $shots"
