#!/usr/bin/env bash
# The real program under Xvfb with a window manager, driven from the keyboard with xdotool:
# keeps one photo of a folder of real JPEG files, rejects another, undoes both, and checks the
# files on disk after every step. Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/window-session.sh
run_under_xvfb "$@"
program=$(program_binary)
start_work_folder

samples=${TMPDIR:-/tmp}/quillmar-test-samples
bash tests/app/fetch_samples.sh "$samples"
photos=$work/photos
mkdir -p "$photos" "$work/app-data"
for n in 1 2 3; do cp "$samples/f$n-exif.jpg" "$photos/"; done
original=$(cd "$photos" && ls)

fail() {
  echo "keyboard session: $*" >&2
  echo "files now:" >&2
  (cd "$photos" && find . | sort) >&2
  exit 1
}

count() { find "$photos/$1" -maxdepth 1 -type f 2>/dev/null | wc -l; }

start_window_manager

LOCALAPPDATA=$work/app-data "$program" "$photos" &
app=$!
pids+=($app)

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillmar$' | head -n 1) || fail "no window appeared"
xdotool windowactivate --sync "$window"
# The scan and the capture times of three files take a moment; a key pressed while the engine
# is still busy is dropped on purpose.
sleep 1.5

press() { xdotool key --clearmodifiers "$1"; }

press Up
wait_for '[ "$(count keep)" = 1 ] && [ "$(count .)" = 2 ]' || fail "the up arrow did not keep a photo"
press Down
wait_for '[ "$(count rejected)" = 1 ] && [ "$(count .)" = 1 ]' || fail "the down arrow did not reject a photo"
press ctrl+z
wait_for '[ ! -e "$photos/rejected" ] && [ "$(count .)" = 2 ]' || fail "Ctrl+Z did not undo the rejection"
press ctrl+z
wait_for '[ ! -e "$photos/keep" ] && [ "$(count .)" = 3 ]' || fail "Ctrl+Z did not undo the keep"
[ "$(cd "$photos" && ls)" = "$original" ] || fail "the files did not come back under their own names"

close_program() {
  press alt+F4
  wait_for '! kill -0 "$app" 2>/dev/null' || fail "the window did not close"
  status=0
  wait "$app" || status=$?
  [ "$status" = 0 ] || fail "the program ended with exit code $status"
}
close_program
echo "keyboard session: keep, reject and both undos reached the files"

# A fresh folder whose capture times run against the names: the first key decides the first
# photo shown (the oldest), and after an undo in the viewer the keep key takes the photo that
# came back, not its neighbour.
photos=$work/ordered
bash scripts/make-photo-folder.sh "$photos" 6 900x600
for n in 1 2 3 4 5 6; do
  printf -- '-DateTimeOriginal=2024:05:01 10:%02d:00\n%s\n-execute\n' $((60 - n)) "$photos/IMG_000$n.jpg"
done >"$work/exif-arguments"
exiftool -@ "$work/exif-arguments" -common_args -q -overwrite_original >/dev/null
mkdir -p "$work/fresh-data"
LOCALAPPDATA=$work/fresh-data "$program" "$photos" &
app=$!
pids+=($app)
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmar$' | head -n 1) ||
  fail "no window appeared for the fresh folder"
xdotool windowactivate --sync "$window"
sleep 1.5
press Up
wait_for '[ "$(count keep)" = 1 ]' || fail "the up arrow did not keep a photo of the fresh folder"
[ -e "$photos/keep/IMG_0006.jpg" ] || fail "the first key kept $(ls "$photos/keep"), not the first photo shown"
press Return
sleep 0.5
press Right
sleep 0.3
press Down
wait_for '[ "$(count rejected)" = 1 ]' || fail "the down arrow did not reject in the viewer"
rejected=$(ls "$photos/rejected")
press ctrl+z
wait_for '[ ! -e "$photos/rejected" ]' || fail "Ctrl+Z did not undo the rejection in the viewer"
sleep 0.3
press Up
wait_for '[ "$(count keep)" = 2 ]' || fail "the up arrow did not keep after the undo"
[ -e "$photos/keep/$rejected" ] || fail "after the undo the keep key kept a neighbour, not $rejected"
press Escape
close_program
echo "keyboard session: a fresh folder starts on the first photo shown; the keep after an undo takes the photo it brought back"
