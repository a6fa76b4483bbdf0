#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a settings file it cannot take: a
# hand-edited one with a trailing comma, and one over the size bound. The window shows the
# notice in red at its bottom, through a keep, until its Dismiss is clicked; stderr says the
# same, and the user's bytes are on disk after the window has closed: copied beside the file
# before the exit save replaced it, or left where they are, unsaved over, when the file was not
# read. Starts ended by SIGKILL before their save make no second copy of the same bytes; a bad
# file with other bytes gets its own.
# Usage: bad_settings_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "bad settings"

photos=$work/photos
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 4 900x600
folder=$work/data/Quillmar
settings=$folder/settings.json

# The middle ("X Y") of the notice's Dismiss button, the one patch of the widget fill in the
# bottom fifth of a screenshot.
dismiss_button() {
  local height box w h x y
  height=$(identify -format %h "$1")
  box=$(colour_box "$1" "$palette_widget_fill" -gravity south -crop 100%x20%+0+0 +repage)
  IFS='x+' read -r w h x y <<<"$box"
  echo "$((x + w / 2)) $((height - height / 5 + y + h / 2))"
}

# Runs the program on the photos until its window has shown the notice, screenshots it as
# $1.png, closes the window and waits for the program's end.
run_with_notice() {
  local shot=$1
  start_program "$binary" "$photos"
  pointer_off_window
  local red
  red=$(await_notice "$shots/$shot.png")
  [ "$red" -ge 200 ] || fail "$shot: no red notice at the bottom of the window ($red pixels)"
  # Still there once the folder has been listed, its capture records are in and its thumbnails
  # drawn.
  wait_until 'import -window "$window" "$shots/$shot-later.png" 2>/dev/null && mixed_tiles "$shots/$shot-later.png" &&
    pictures_drawn "$shots/$shot-later.png"' 60 ||
    fail "$shot: the grid never showed the photos' pictures (see $shots/$shot-later.png)"
  red=$(notice_pixels "$shots/$shot-later.png")
  [ "$red" -ge 200 ] || fail "$shot: the notice went away by itself ($red pixels)"
  # A decision, whose command clears any other failure shown, leaves it too: once its answer is
  # in, the grid shows one tile fewer.
  local tiles_before kept_before
  tiles_before=$(first_row_tiles "$shots/$shot-later.png" | wc -l)
  kept_before=$(kept)
  xdotool key --clearmodifiers Up
  wait_until 'import -window "$window" "$shots/$shot-kept.png" 2>/dev/null &&
    [ "$(first_row_tiles "$shots/$shot-kept.png" | wc -l)" = $((tiles_before - 1)) ]' 20 ||
    fail "$shot: after the up arrow the grid shows $(first_row_tiles "$shots/$shot-kept.png" | wc -l) tiles, not $((tiles_before - 1)) (kept $(kept))"
  [ "$(kept)" = $((kept_before + 1)) ] || fail "$shot: the up arrow kept $(($(kept) - kept_before)) photos"
  red=$(notice_pixels "$shots/$shot-kept.png")
  [ "$red" -ge 200 ] || fail "$shot: a keep took the notice away ($red pixels)"
  # Its Dismiss button takes it away.
  local x y
  read -r x y <<<"$(dismiss_button "$shots/$shot-kept.png")"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  wait_for 'import -window "$window" "$shots/$shot-dismissed.png" 2>/dev/null &&
    red=$(notice_pixels "$shots/$shot-dismissed.png") && [ "$red" -lt 200 ]' ||
    fail "$shot: Dismiss left the notice ($red pixels)"
  xdotool windowactivate --sync "$window"
  press_until_ended "$app" "$window" alt+F4 || fail "$shot: the window did not close"
  local status=0
  wait "$app" || status=$?
  [ "$status" = 0 ] || fail "$shot: quillmar ended with $status: $(cat "$work/stderr")"
}

# The names beside the settings file that start like it, on one line.
settings_files() { find "$folder" -maxdepth 1 -name 'settings.*' -printf '%f\n' | sort | paste -sd' '; }

# Starts the program and ends it by SIGKILL once its window is up and it has said $1 on stderr:
# a run that never saves.
killed_start() {
  local said=$1 status=0
  start_program "$binary" "$photos"
  wait_for '[ "$(cat "$work/stderr")" = "$said" ]' || fail "stderr said '$(cat "$work/stderr")', expected '$said'"
  kill -KILL "$app"
  wait "$app" 2>/dev/null || status=$?
  [ "$status" = 137 ] || fail "quillmar ended with $status, not by the SIGKILL"
}

# A trailing comma after the user's own bindings.
mkdir -p "$folder"
cat >"$settings" <<'JSON'
{
  "swapped": true,
  "shortcuts": {"keep": {"key": "K"}, "reject": {"key": "J"}},
  "my_tool": {"kept": "here"},
}
JSON
chmod 0640 "$settings"
cp -p "$settings" "$work/original.json"
said="Settings not read: $settings: line 5, column 1: syntax error while parsing object key - unexpected '}'; \
expected string literal. A copy of the file is kept as $folder/settings.invalid.json; the default settings are in use."
# Three starts that never reach their save each find the bad file again; the copy the first made
# is the one each names.
for start in 1 2 3; do
  killed_start "$said"
  cmp -s "$work/original.json" "$settings" || fail "killed start $start changed the settings file"
  [ "$(settings_files)" = "settings.invalid.json settings.json" ] ||
    fail "after killed start $start: $(settings_files)"
done
run_with_notice trailing-comma
[ "$(cat "$work/stderr")" = "$said" ] || fail "stderr said '$(cat "$work/stderr")', expected '$said'"
[ "$(settings_files)" = "settings.invalid.json settings.json" ] || fail "after the closed run: $(settings_files)"
cmp -s "$work/original.json" "$folder/settings.invalid.json" || fail "the copy does not hold the user's bytes"
[ "$(stat -c %a "$folder/settings.invalid.json")" = 640 ] || fail "the copy has mode $(stat -c %a "$folder/settings.invalid.json")"
# The exit saved the defaults over the file, as it saves any settings.
python3 - "$settings" "$(realpath "$photos")" <<'PY' || fail "settings.json after the run: $(cat "$settings")"
import json, sys
record = json.load(open(sys.argv[1]))
assert record["last_folder"] == sys.argv[2], record
assert record["shortcuts"] == {} and record["swapped"] is False, record
PY

# A bad file with other bytes gets a copy of its own, and the first copy stays as it was.
printf '{"swapped": "yes"}' >"$settings"
cp -p "$settings" "$work/second.json"
killed_start "Settings not read: $settings: \"swapped\" must be true or false. A copy of the file is kept as \
$folder/settings.invalid.1.json; the default settings are in use."
[ "$(settings_files)" = "settings.invalid.1.json settings.invalid.json settings.json" ] ||
  fail "after a second bad file: $(settings_files)"
cmp -s "$work/second.json" "$folder/settings.invalid.1.json" || fail "the second copy does not hold its file's bytes"
cmp -s "$work/original.json" "$folder/settings.invalid.json" || fail "the second bad file changed the first copy"

# A file over 16 MiB is not read, and nothing replaces it.
rm -f "$settings" "$folder/settings.invalid.json" "$folder/settings.invalid.1.json"
{ printf '{"swapped": true}'; head -c $((16 * 1024 * 1024)) /dev/zero | tr '\0' ' '; } >"$settings"
cp -p "$settings" "$work/original.json"
run_with_notice too-large
said="Settings not read: $settings: larger than 16 MiB. The file is left as it is, and this run does not save over it; \
the default settings are in use.
Could not save settings: $settings: not saved over, since it could not be read at start: larger than 16 MiB"
[ "$(cat "$work/stderr")" = "$said" ] || fail "stderr said '$(cat "$work/stderr")', expected '$said'"
cmp -s "$work/original.json" "$settings" || fail "the file over the bound was replaced"
[ -z "$(find "$folder" -maxdepth 1 -name 'settings.*' ! -name settings.json)" ] ||
  fail "files beside the settings: $(ls "$folder")"
echo "bad settings test passed; screenshots in $shots"
