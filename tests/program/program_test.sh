#!/usr/bin/env bash
# The real program: exit codes, and under X (Xvfb with openbox) a run on a folder of
# real photos that restores a saved window, shows the welcome panel and a long
# status notice, and writes its settings when the window closes; started with SIGCHLD ignored,
# it takes the signal back.
# Usage: program_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
source "$(dirname "$0")/../../scripts/lib/window-session.sh"
fetch_samples
start_work_folder

expect_exit() {  # code, stderr text, arguments...
  local code=$1 text=$2 status=0
  shift 2
  env -u DISPLAY LOCALAPPDATA="$work/none" "$binary" "$@" 2>"$work/stderr" || status=$?
  [ "$status" = "$code" ] || fail "quillmar $* exited $status, expected $code"
  grep -qF -- "$text" "$work/stderr" || fail "quillmar $* wrote '$(cat "$work/stderr")', expected '$text'"
}

expect_exit 101 "probe directory" --session-restore "$work"
expect_exit 101 "probe directory" --session-store
expect_exit 101 "probe directory" --benchmark "$work"
expect_exit 101 "probe directory" --diagnostic
expect_exit 1 "Error: " "$work"
[ ! -e "$work/none" ] || fail "a failed start wrote settings"

# A probe directory that cannot take the verdict stops the start. No display is given, so a
# start that went on would end with the toolkit's error instead; /proc refuses root too.
touch "$work/regular"
expect_exit 101 "probe directory $work/regular: cannot be created: Not a directory" --benchmark "$work" "$work/regular"
expect_exit 101 "probe directory $work/regular/probe: cannot be created: Not a directory" \
  --diagnostic "$work" "$work/regular/probe"
expect_exit 101 "probe directory /proc/self: cannot be written: " --session-store "$work" /proc/self
# An earlier verdict of the mode is gone before the window would open; the others stay.
mkdir -p "$work/probe"
for name in PASS.txt session-store.PASS.txt settings.json; do echo earlier >"$work/probe/$name"; done
expect_exit 1 "Error: " --diagnostic "$work" "$work/probe"
[ ! -e "$work/probe/PASS.txt" ] || fail "the earlier PASS.txt outlived the start of a new self-test"
[ -e "$work/probe/session-store.PASS.txt" ] && [ -e "$work/probe/settings.json" ] ||
  fail "the self-test removed files that are not its verdict"

[ -n "${DISPLAY:-}" ] || { echo "no X display: window checks skipped"; exit 0; }
start_window_manager

window_id() {  # waits for the program's window
  for _ in $(seq 100); do
    id=$(xdotool search --name '^Quillmar$' 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

shots=${QUILLMAR_SCREENSHOTS:-$work/shots}
mkdir -p "$shots"

# Runs quillmar with the arguments until its window shows what condition $2 asks of the
# screenshot $shots/$1.png and of $id, closes it.
run_and_close() {
  local shot=$1 shown=$2
  shift 2
  # Mesa's software renderer keeps a few bytes of its shader compiler to the end of the
  # process, in a module the leak check cannot name; the App's own teardown is checked
  # with leaks on by the windowless ui tests.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" LOCALAPPDATA="$work/data" "$binary" "$@" &
  local pid=$!
  pids+=($pid)
  local id
  id=$(window_id) || fail "no window for quillmar $*"
  wait_until 'import -window "$id" "$shots/$shot.png" 2>/dev/null && eval "$shown"' 60 ||
    fail "the window of quillmar $* never showed what it should (see $shots/$shot.png)"
  xwininfo -id "$id" >"$work/xwininfo"
  xdotool windowactivate --sync "$id"
  # A bound for a hang only, which then says where each thread stood.
  press_until_ended "$pid" "$id" alt+F4 || {
    hang_report "$pid" >&2
    fail "quillmar $* still running 60 s after its window was asked to close"
  }
  local status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "quillmar $* exited $status after its window closed"
}

# A folder of real photos, and a saved window that must come back.
photos="$work/photos"
mkdir -p "$photos"
cp "$samples"/f1-exif.jpg "$samples"/f2-exif.jpg "$samples"/sample.jpg "$samples"/sample.png "$photos/"
save_window_settings 150 120
inner_size() { xwininfo -id "$id" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}'; }
# At its saved size, with the folder listed: the settings saved at the close name it.
run_and_close photos '[ "$(inner_size)" = 1000x700 ] && shows_tiles "$shots/photos.png"' "$photos"
width=$(awk '/^  Width:/ {print $2}' "$work/xwininfo")
height=$(awk '/^  Height:/ {print $2}' "$work/xwininfo")
[ "$width" = 1000 ] && [ "$height" = 700 ] || fail "restored inner size ${width}x${height}, expected 1000x700"
python3 - "$work/data/Quillmar/settings.json" "$(realpath "$photos")" <<'PY' || fail "settings.json after the run"
import json, sys
record = json.load(open(sys.argv[1]))
assert record["last_folder"] == sys.argv[2], record
window = record["window"]
assert window["size"] == [1000.0, 700.0], window
assert not window["maximized"], window
PY

# No folder: the welcome panel.
rm -f "$work/data/Quillmar/settings.json"
# The welcome panel's light text lies in the middle third of the window.
welcome_shown() {
  [ "$(convert "$1" -gravity center -crop 100%x33%+0+0 +repage -colorspace gray -threshold 50% \
    -format '%[fx:int(mean*w*h+0.5)]' info:)" -ge 100 ]
}
run_and_close welcome 'welcome_shown "$shots/welcome.png"'
# A folder that cannot be opened: the engine's message as a long status notice.
long="$work/$(printf 'a-folder-with-a-long-name-%.0s' $(seq 12))/missing"
run_and_close notice '[ "$(notice_pixels "$shots/notice.png")" -ge 200 ]' "$long"
# Started with SIGCHLD ignored, as some launchers start programs, it takes the signal back:
# else the system reaps the opener of the file manager and its exit status cannot be seen.
ignoring_child_signal=(perl -e '$SIG{CHLD} = "IGNORE"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"')
child_signal_ignored() {  # /proc status file; SIGCHLD is 17, bit 16 of the mask
  local mask
  mask=$(awk '/^SigIgn:/ {print $2}' "$1")
  (( 0x$mask & (1 << 16) ))
}
"${ignoring_child_signal[@]}" cat /proc/self/status >"$work/wrapped-status"
child_signal_ignored "$work/wrapped-status" || fail "the wrapper does not ignore SIGCHLD"
start_program "${ignoring_child_signal[@]}" "$binary"  # the wrapper execs it: $app is the program
! child_signal_ignored "/proc/$app/status" || fail "quillmar kept the inherited SIGCHLD disposition"
press_until_ended "$app" "$window" alt+F4 || fail "the window started with SIGCHLD ignored did not close"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "quillmar started with SIGCHLD ignored exited $status"
echo "program test passed; screenshots in $shots"
