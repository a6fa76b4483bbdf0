#!/usr/bin/env bash
# The real program with a stderr that takes no message: a pipe whose reader has gone (a
# "| less" that was quit), closed (2>&-) and full (2>/dev/full). For each, the X server ends under
# the window (the program ends with status 1 and has saved its settings), and a settings file it
# cannot take is found at start (the window opens, a close ends with 0, the copy of the file is
# made). A message that cannot be written never ends the program.
# Usage: lost_stderr_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "lost stderr"

photos=$work/photos
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 4 900x600
photos=$(realpath "$photos")

# Starts the program on display $1 with application folder $2, stderr as $3 says, the arguments
# after; SIGPIPE at its default, as a terminal starts it. $app, $window.
launch() {
  local display=$1 data=$2 kind=$3
  shift 3
  local -a run=(env DISPLAY="$display" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    LOCALAPPDATA="$data" env --default-signal=PIPE "$binary" "$@")
  case $kind in
    pipe)
      # A pipe with its writer held here and its reader gone.
      rm -f "$work/fifo"
      mkfifo "$work/fifo"
      exec {reader}<>"$work/fifo"
      exec {writer}>"$work/fifo"
      exec {reader}<&-
      "${run[@]}" >/dev/null 2>&"$writer" &
      app=$!
      exec {writer}>&-
      ;;
    closed) "${run[@]}" >/dev/null 2>&- & app=$! ;;
    full) "${run[@]}" >/dev/null 2>/dev/full & app=$! ;;
  esac
  pids+=($app)
  window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmar$' |
    head -n 1) || fail "$kind: no window on $display"
}

# Waits for the window on display $1 to show the folder's tiles: the folder is open, and the
# settings saved from then on name it.
await_listing() {
  wait_until "DISPLAY=$1 import -window $window '$work/listing.png' 2>/dev/null && shows_tiles '$work/listing.png'" 60 ||
    fail "$2: the window never showed the folder's tiles"
}

# Waits up to 15 s for the program's end; $status.
await_end() {
  wait_for '! kill -0 "$app" 2>/dev/null' 15 || fail "$1: still running 15 s after the end"
  status=0
  wait "$app" || status=$?
}

display_gone() {
  local kind=$1 data=$work/data-display-$1 server display
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -noreset -nolisten tcp >"$work/display-$kind" 2>"$work/xvfb-$kind.log" &
  server=$!
  pids+=($server)
  wait_for "[ -s '$work/display-$kind' ]" 10 || fail "no Xvfb of our own: $(cat "$work/xvfb-$kind.log")"
  display=:$(head -n 1 "$work/display-$kind")
  launch "$display" "$data" "$kind" "$photos"
  await_listing "$display" "$kind, display gone"
  kill -TERM "$server"
  await_end "$kind, display gone"
  [ "$status" = 1 ] || fail "$kind: the display's end ended the program with $status, expected 1"
  python3 - "$data/Quillmar/settings.json" "$photos" <<'PY' || fail "$kind: settings after the display's end"
import json, sys
assert json.load(open(sys.argv[1]))["last_folder"] == sys.argv[2]
PY
  wait "$server" 2>/dev/null || true
  echo "$kind: the display's end: status 1, settings saved"
}

bad_settings() {
  local kind=$1 data=$work/data-settings-$1
  mkdir -p "$data/Quillmar"
  printf '{"swapped": true,}' >"$data/Quillmar/settings.json"
  cp "$data/Quillmar/settings.json" "$work/bad.json"
  launch "$DISPLAY" "$data" "$kind" "$photos"
  await_listing "$DISPLAY" "$kind, bad settings"
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  await_end "$kind, bad settings"
  [ "$status" = 0 ] || fail "$kind: a close after a bad settings file ended with $status, expected 0"
  cmp -s "$work/bad.json" "$data/Quillmar/settings.invalid.json" || fail "$kind: no copy of the bad settings file"
  echo "$kind: bad settings: the window opened, the close ended with 0, the copy made"
}

for kind in pipe closed full; do
  display_gone "$kind"
  bad_settings "$kind"
done
echo "lost stderr test passed"
