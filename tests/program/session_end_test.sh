#!/usr/bin/env bash
# The desktop session ends the real program in the middle of "Keep all remaining" on thousands
# of RAW+JPEG pairs, each way a session can: SIGTERM (a logout, a shutdown, kill) at several
# delays into the batch, SIGINT (Ctrl+C), SIGHUP (the terminal closed), and the X server itself
# ending. Each run must end as a window close does: the batch stops between two photos, so no
# RAW file is in keep/ without its JPEG twin nor the other way round, settings.json holds the
# folder and the resume point, and the program is gone within 15 s, ended by the signal it got,
# or with status 1 and "The display connection was lost" when the display went.
# Two signals close together are one end, ended by the first: a logout's SIGTERM and SIGHUP back
# to back, SIGTERM twice 5 ms apart (a script), SIGINT twice 0.2 s apart (Ctrl+C pressed again).
# Usage: session_end_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "session end"

pairs=4000
mid_batch=0
runs=0

# Small files, each its own bytes (no exact copies), all with one time: the grid orders them by
# name, so IMG_00002 is the first photo the batch moves after IMG_00001 was kept alone. The JPEG
# of IMG_00001 is a real portrait picture: its tile narrows once the capture records are in.
# Made once and copied for each run.
make_pairs() {
  local folder=$1 i
  if [ ! -d "$work/pairs" ]; then
    mkdir -p "$work/pairs"
    for ((i = 1; i <= pairs; i++)); do
      printf -v name 'IMG_%05d' "$i"
      printf 'raw %s' "$name" >"$work/pairs/$name.CR2"
      printf 'jpeg %s' "$name" >"$work/pairs/$name.JPG"
    done
    convert -size 60x90 xc:gray60 "$work/pairs/IMG_00001.JPG"
    touch -d @1700000000 "$work/pairs"/IMG_*
  fi
  mkdir -p "$(dirname "$folder")"
  cp -a "$work/pairs" "$folder"
}

write_settings() {
  mkdir -p "$1/Quillmar"
  cat >"$1/Quillmar/settings.json" <<'JSON'
{
  "window": {"position_pixels": [100.0, 100.0], "size": [1000.0, 700.0], "maximized": false},
  "shortcuts": {"keep_all": {"key": "K"}}
}
JSON
}

# Starts the program on display $1 with application folder $2 and the arguments after, with the
# three end signals at their default action (a script starts its background commands with SIGINT
# ignored); $app, $window.
launch() {
  local display=$1 data=$2
  shift 2
  DISPLAY=$display ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" LOCALAPPDATA=$data \
    env --default-signal=TERM,INT,HUP "$binary" "$@" >"$run_dir/stdout" 2>"$run_dir/stderr" &
  app=$!
  pids+=($app)
  window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmar$' |
    head -n 1) || fail "no window on $display: $(cat "$run_dir/stderr")"
  DISPLAY=$display xdotool windowactivate --sync "$window"
  DISPLAY=$display pointer_off_window  # no tile shows its buttons
}

# Once the window shows the folder's tiles with the capture records' aspects (so the resume point
# is kept from then on; keys are dropped until the folder is listed), keeps the first photo with
# the up arrow, then presses K and waits for the batch's first move. A K pressed while the keep's
# answer is still to come is dropped: it is pressed again.
start_batch() {
  local display=$1 photos=$2
  wait_until "DISPLAY=$display import -window $window '$run_dir/listing.png' 2>/dev/null && mixed_tiles '$run_dir/listing.png'" 120 ||
    fail "the window never showed the folder's tiles with their aspects: $(cat "$run_dir/stderr")"
  DISPLAY=$display xdotool key --clearmodifiers Up
  wait_for "[ -e '$photos/keep/IMG_00001.CR2' ] && [ -e '$photos/keep/IMG_00001.JPG' ]" 30 ||
    fail "the up arrow did not keep the first pair: $(ls "$photos/keep" 2>&1 | head)"
  for _ in $(seq 20); do
    DISPLAY=$display xdotool key --clearmodifiers k
    for _ in $(seq 500); do
      [ -e "$photos/keep/IMG_00002.CR2" ] || [ -e "$photos/keep/IMG_00002.JPG" ] && return 0
      sleep 0.002
    done
  done
  fail "K started no batch: $(cat "$run_dir/stderr")"
}

# The checks after a run that ended with status $1 where $2 was expected.
check_run() {
  local label=$1 status=$2 expected=$3 photos=$4 data=$5
  [ "$status" = "$expected" ] || fail "$label: quillmar ended with $status, expected $expected: $(cat "$run_dir/stderr")"
  local kept_raw kept_jpeg left
  kept_raw=$(find "$photos/keep" -name '*.CR2' | wc -l)
  kept_jpeg=$(find "$photos/keep" -name '*.JPG' | wc -l)
  left=$(find "$photos" -maxdepth 1 -type f | wc -l)
  [ $((kept_raw + kept_jpeg + left)) = $((2 * pairs)) ] || fail "$label: files lost: $kept_raw + $kept_jpeg + $left"
  [ ! -e "$photos/rejected" ] || fail "$label: files were rejected"
  local split
  split=$(cd "$photos/keep" && for raw in *.CR2; do [ -e "${raw%.CR2}.JPG" ] || echo "$raw"; done
    for jpeg in *.JPG; do [ -e "${jpeg%.JPG}.CR2" ] || echo "$jpeg"; done)
  [ -z "$split" ] || fail "$label: pairs split in keep/: $(echo "$split" | head -n 5)"
  python3 - "$data/Quillmar/settings.json" "$(realpath "$photos")" <<'PY' || fail "$label: settings.json: $(cat "$data/Quillmar/settings.json")"
import json, sys
record = json.load(open(sys.argv[1]))
assert record["last_folder"] == sys.argv[2], record.get("last_folder")
assert record["resume"]["folder"] == sys.argv[2], record.get("resume")
assert record["shortcuts"]["keep_all"]["key"] == "K", record["shortcuts"]
PY
  runs=$((runs + 1))
  if [ "$kept_raw" -gt 1 ] && [ "$kept_raw" -lt "$pairs" ]; then mid_batch=$((mid_batch + 1)); fi
  echo "$label: $kept_raw of $pairs pairs kept, status $status"
}

# Waits up to 15 s for the program's end; $status.
await_end() {
  local label=$1
  wait_for '! kill -0 "$app" 2>/dev/null' 15 || { hang_report "$app" >&2; fail "$label: still running 15 s after the end"; }
  status=0
  wait "$app" || status=$?
}

# One run ended by signal $1, $2 seconds after the batch's first move.
signal_run() {
  local signal=$1 delay=$2 number
  number=$(kill -l "$signal")
  run_dir=$work/run-$signal-$delay
  make_pairs "$run_dir/photos"
  write_settings "$run_dir/data"
  launch "$DISPLAY" "$run_dir/data" "$run_dir/photos"
  start_batch "$DISPLAY" "$run_dir/photos"
  sleep "$delay"
  kill -s "$signal" "$app"
  await_end "$signal after ${delay}s"
  check_run "$signal after ${delay}s" "$status" $((128 + number)) "$run_dir/photos" "$run_dir/data"
}

# One run ended by signal $1 and then $3, $4 seconds later, $2 seconds after the batch's first
# move: one end, by the first signal.
double_signal_run() {
  local first=$1 delay=$2 second=$3 gap=$4 number label
  number=$(kill -l "$first")
  label="$first then $second ${gap}s later, after ${delay}s"
  run_dir=$work/run-$first-$second-$gap-$delay
  make_pairs "$run_dir/photos"
  write_settings "$run_dir/data"
  launch "$DISPLAY" "$run_dir/data" "$run_dir/photos"
  start_batch "$DISPLAY" "$run_dir/photos"
  sleep "$delay"
  if [ "$gap" = 0 ]; then
    kill -s "$first" "$app"
    kill -s "$second" "$app"
  else
    kill -s "$first" "$app"
    sleep "$gap"
    kill -s "$second" "$app" 2>/dev/null || true  # the end may be done by then
  fi
  await_end "$label"
  check_run "$label" "$status" $((128 + number)) "$run_dir/photos" "$run_dir/data"
}

# One run on a display of its own whose X server ends $1 seconds after the batch's first move.
display_run() {
  local delay=$1 signal=$2 server display
  run_dir=$work/run-display-$delay
  make_pairs "$run_dir/photos"
  write_settings "$run_dir/data"
  start_own_display "$run_dir"
  server=$own_server
  display=$own_display
  launch "$display" "$run_dir/data" "$run_dir/photos"
  start_batch "$display" "$run_dir/photos"
  sleep "$delay"
  kill -s "$signal" "$server"
  await_end "display gone after ${delay}s"
  grep -qF "The display connection was lost: display $display" "$run_dir/stderr" ||
    fail "no word of the lost display on stderr: $(cat "$run_dir/stderr")"
  check_run "display gone after ${delay}s" "$status" 1 "$run_dir/photos" "$run_dir/data"
  wait "$server" 2>/dev/null || true
}

# The self-test ended from outside writes its report as on a close, never a PASS.
diagnostic_run() {
  run_dir=$work/run-diagnostic
  bash "$here/../../scripts/make-photo-folder.sh" "$run_dir/photos" 6 900x600
  launch "$DISPLAY" "$run_dir/data" --diagnostic "$run_dir/photos" "$run_dir/probe"
  # Under way: its first screenshot is written, and its script takes far longer than that.
  wait_for '[ -e "$run_dir/probe/screen-1.png" ]' 60 || fail "the self-test wrote no screenshot: $(cat "$run_dir/stderr")"
  kill -s TERM "$app"
  await_end "diagnostic after TERM"
  [ "$status" = $((128 + $(kill -l TERM))) ] || fail "the self-test ended with $status after TERM"
  [ ! -e "$run_dir/probe/PASS.txt" ] || fail "the interrupted self-test wrote PASS.txt"
  grep -q '^Diagnostic closed at stage' "$run_dir/probe/FAIL.txt" ||
    fail "the interrupted self-test's report: $(cat "$run_dir/probe/FAIL.txt" 2>&1)"
  [ -s "$run_dir/probe/settings.json" ] || fail "the interrupted self-test saved no settings"
  echo "diagnostic after TERM: $(cat "$run_dir/probe/FAIL.txt")"
}

diagnostic_run
for delay in 0.01 0.04 0.08 0.12 0.15; do signal_run TERM "$delay"; done
signal_run INT 0.06
signal_run HUP 0.1
display_run 0.02 TERM
display_run 0.07 KILL
display_run 0.13 TERM
single_mid_batch=$mid_batch single_runs=$runs
mid_batch=0 runs=0
# A logout: systemd stops the session's scope with SIGTERM and at once SIGHUP.
for delay in 0.01 0.02 0.03 0.04 0.05 0.06 0.08 0.1 0.115 0.13; do double_signal_run TERM "$delay" HUP 0; done
for delay in 0.01 0.05 0.09 0.13; do double_signal_run TERM "$delay" TERM 0.005; done
for delay in 0.03 0.1; do double_signal_run INT "$delay" INT 0.2; done

echo "$single_mid_batch of $single_runs runs of one end and $mid_batch of $runs runs of two signals ended in the \
middle of the batch"
if [ "$single_mid_batch" -lt 3 ] || [ "$mid_batch" -lt 3 ]; then
  echo "SKIPPED: fewer than three runs ended mid-batch, so the stop between two photos was not shown"
  exit 77
fi
echo "session end test passed"
