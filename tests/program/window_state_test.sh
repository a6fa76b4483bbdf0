#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): full screen stays on screen while the
# folder picker has the focus; the picker belongs to the window: it stays above it when the
# window is clicked, and a second Open folder brings it forward; the picker ends with the
# program, whether it closes or is killed; a window destroyed from outside still runs the exit
# hook, which writes settings.json, even when it goes in the middle of a frame's reads of it;
# the window's own place and size outlive the viewer's full screen, maximized or not.
# Usage: window_state_test.sh <quillmar binary>
set -euo pipefail
binary=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: window state checks skipped"; exit 0; }
source "$(dirname "$0")/../../scripts/lib/window-session.sh"
fetch_samples
start_work_folder

start_window_manager

photos="$work/photos"
mkdir -p "$photos" "$work/data"
cp "$samples"/f1-exif.jpg "$samples"/f2-exif.jpg "$photos/"

app=0
window=""
shot() { import -window "$window" "$work/$1.png" 2>/dev/null; }
start() {  # arguments for quillmar; sets $app and $window
  start_program "$binary" "$@"
  # Drawn at its size, and with a folder, listed: the settings saved from then on name it.
  if [ "$#" = 0 ]; then
    wait_until 'shot started && drawn_at_size "$work/started.png"' 60 || fail "the window was never drawn"
  else
    wait_until 'shot started && drawn_at_size "$work/started.png" && shows_tiles "$work/started.png"' 60 ||
      fail "the window never showed the folder's tiles"
  fi
}

ended() { ! kill -0 "$1" 2>/dev/null; }

# The picker, started from the top bar's open-folder button (the bar's first button).
open_picker() {
  xdotool mousemove --window "$window" 24 20 click 1
  wait_for '[ -n "$(pgrep -P "$app" zenity)" ]' || fail "no folder picker was started"
  picker=$(pgrep -P "$app" zenity)
  pids+=($picker)
}

# The picker's window; openbox's stacking order, bottom to top, in xdotool's decimal ids.
picker_window() { { xdotool search --onlyvisible --pid "$picker" 2>/dev/null || true; } | head -n 1; }
stacking() {
  for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*#//; s/,/ /g'); do printf '%d\n' "$id"; done
}
active_window() { printf '%d' "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')"; }
above() {  # true when window $1 is stacked above window $2
  [ "$(stacking | grep -n -x -e "$1" -e "$2" | tail -n 1 | cut -d: -f2)" = "$1" ]
}

expect_exit_zero() {
  local status=0
  wait "$app" || status=$?
  [ "$status" = 0 ] || fail "quillmar ended with $status: $(cat "$work/stderr")"
}

# 1. Full screen (the viewer) keeps the window on screen while the picker has the focus.
start "$photos"
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not go full screen"
open_picker
wait_for '[ -n "$(picker_window)" ]' || fail "the folder picker shows no window"
wait_for '[ "$(active_window)" = "$(picker_window)" ]' || fail "the picker's window did not take the focus"
xprop -id "$window" WM_STATE | grep -q 'window state: Normal' || fail "full screen went away: $(xprop -id "$window" WM_STATE _NET_WM_STATE)"
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN && fail "full screen is hidden behind the picker"
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN || fail "full screen was left"

# ... and the picker belongs to the window: a click on the window (the top bar's title, which
# does nothing) leaves the picker above it, and a second Open folder brings it forward again.
dialog=$(picker_window)
wait_for 'xprop -id "$dialog" WM_TRANSIENT_FOR | grep -q "$(printf "0x%x" "$window")"' ||
  fail "the picker is not attached to the window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
xdotool mousemove --window "$window" 400 20 click 1
wait_for '[ "$(active_window)" = "$window" ]' || fail "the click did not reach the window"
wait_for 'above "$dialog" "$window"' || fail "the picker went behind the window: $(stacking | tr '\n' ' ')"
xdotool mousemove --window "$window" 24 20 click 1
wait_for '[ "$(active_window)" = "$dialog" ]' || fail "a second Open folder did not bring the picker forward"
[ "$(pgrep -c -P "$app" zenity)" = 1 ] || fail "a second picker was started"
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN || fail "full screen was left"

# 2. Closing the window closes the picker too.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_for "ended $app" || fail "the window did not close"
expect_exit_zero
wait_for "ended $picker" || fail "the folder picker outlived the program"

# ... and so does killing the program.
start
open_picker
kill -KILL "$app"
wait_for "ended $picker" || fail "the folder picker outlived the killed program"

# 3. A window destroyed from outside is a close: the exit hook writes the settings.
rm -f "$work/data/Quillmar/settings.json"
start "$photos"
xdotool windowclose "$window"
# A busy machine may take its time; a program that hangs never ends.
wait_for "ended $app" 30 || { hang_report "$app" >&2; fail "the program kept running without its window"; }
expect_exit_zero
python3 - "$work/data/Quillmar/settings.json" "$(realpath "$photos")" <<'PY' || fail "settings.json after the window was destroyed"
import json, sys
assert json.load(open(sys.argv[1]))["last_folder"] == sys.argv[2]
PY
# 4. The same when the window goes between two reads of its geometry in one frame: gdb holds the
# program at a read, the window is destroyed, and the frame goes on with its next read.
if command -v gdb >/dev/null 2>&1; then
  start "$photos"
  cat >"$work/destroy.gdb" <<EOF
set pagination off
break glfwGetWindowSize
commands
  silent
  shell xdotool windowclose $window && echo "window destroyed at a read"
  delete
  continue
end
continue
EOF
  timeout 60 gdb -p "$app" -batch -x "$work/destroy.gdb" >"$work/gdb.out" 2>&1 || true
  if grep -q "ptrace: Operation not permitted" "$work/gdb.out"; then
    echo "gdb may not attach here: the check of a window destroyed during a frame is skipped"
    kill "$app"
  else
    grep -q "window destroyed at a read" "$work/gdb.out" || fail "gdb did not stop the program at a read: $(cat "$work/gdb.out")"
    wait_for "ended $app" 30 || { hang_report "$app" >&2; fail "a window destroyed during a frame left the program running"; }
    expect_exit_zero
  fi
fi

# 5. The viewer's full screen and a maximized window: the settings keep the place and size the
# window had when it was last neither, and the next start un-maximizes to them.
command -v wmctrl >/dev/null || fail "wmctrl is missing: the window cannot be maximized"
wm_state() { xprop -id "$window" _NET_WM_STATE; }
maximize() {  # add or remove
  wmctrl -i -r "$window" -b "$1,maximized_vert,maximized_horz"
  if [ "$1" = add ]; then
    wait_for 'wm_state | grep -q _NET_WM_STATE_MAXIMIZED_HORZ' || fail "the window was not maximized"
  else
    wait_for '! wm_state | grep -q _NET_WM_STATE_MAXIMIZED' || fail "the window stayed maximized"
  fi
}
inner_size() { xwininfo -id "$window" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}'; }
through_viewer() {  # $1: the state the window comes back to
  xdotool key --clearmodifiers Return
  wait_for 'wm_state | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not go full screen"
  wait_until 'shot viewer && viewer_drawn "$work/viewer.png" && drawn_at_size "$work/viewer.png"' 20 ||
    fail "the viewer was never drawn at the screen's size"
  xdotool key --clearmodifiers Escape
  wait_for '! wm_state | grep -q _NET_WM_STATE_FULLSCREEN' || fail "full screen was not left"
  wait_for "$1" || fail "after the viewer: $(wm_state), $(inner_size)"
  # Frames of the window as it is now, which record its place and size if any frame does.
  wait_until 'shot back && drawn_at_size "$work/back.png"' 20 || fail "the window was never drawn at $(inner_size)"
}
saved_window() {  # what settings.json must hold as the window
  python3 - "$work/data/Quillmar/settings.json" "$@" <<'PY' || fail "settings.json after $1: $(cat "$work/data/Quillmar/settings.json")"
import json, sys
window = json.load(open(sys.argv[1]))["window"]
expected = {"position_pixels": [100.0, 80.0], "size": [1100.0, 700.0], "maximized": sys.argv[3] == "maximized"}
assert window == expected, (sys.argv[2], window)
PY
}
save_window_settings 100 80 1100 700
start "$photos"
through_viewer '[ "$(inner_size)" = 1100x700 ]'
close_window
saved_window "the viewer" normal
start "$photos"
maximize add
through_viewer 'wm_state | grep -q _NET_WM_STATE_MAXIMIZED_HORZ'
close_window
saved_window "the viewer while maximized" maximized
start "$photos"
wait_for 'wm_state | grep -q _NET_WM_STATE_MAXIMIZED_HORZ' || fail "the window did not start maximized"
maximize remove
wait_for '[ "$(inner_size)" = 1100x700 ]' || fail "un-maximized to $(inner_size), not 1100x700"
close_window
saved_window "un-maximizing" normal
echo "window state test passed"
