#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a machine as busy as a small laptop
# while the decoders run: the program has two processors that two busy loops share with it, and
# xdotool clicks from the other processors, so its clicks come at their own times however late
# the program's frames read them. Double clicks on a tile 300 ms and 380 ms apart (inside the
# desktop's 400 ms), five of each, keep one photo each; two clicks 450 ms apart keep two.
# Needs four processors or more; with fewer it says it did not run and exits 77 (skipped).
# Usage: busy_double_click_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"

# The processors this script may use, one a line.
allowed_processors() {
  local range
  for range in $(grep '^Cpus_allowed_list:' /proc/self/status | cut -f2 | tr ',' ' '); do
    case $range in
      *-*) seq "${range%-*}" "${range#*-}" ;;
      *) echo "$range" ;;
    esac
  done
}
mapfile -t processors < <(allowed_processors)
if [ "${#processors[@]}" -lt 4 ]; then
  echo "SKIPPED: ${#processors[@]} processors, fewer than 4: the busy double-click test did not run"
  exit 77
fi
busy="${processors[0]},${processors[1]}"
free=$(IFS=,; echo "${processors[*]:2}")

start_window_test "busy double click"
photos="$work/photos"
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 16 900x600
save_window_settings

for _ in 1 2; do
  taskset -c "$busy" bash -c 'while :; do :; done' &
  pids+=($!)
done
start_program taskset -c "$busy" "$binary" "$photos"
shot() { taskset -c "$free" import -window "$window" "$shots/$1.png" 2>/dev/null; }
# Listed, with the capture records in: nothing moves under the pointer by itself any more.
wait_until 'shot listed && mixed_tiles "$shots/listed.png"' 120 ||
  fail "the grid never showed the photos with their aspects (see $shots/listed.png)"

# Two presses `apart` ms apart on the first tile (tiles are about 127 points high below a top
# bar of about 50); then until `count` photos are kept. The pointer then leaves the window: once
# the tile's buttons are gone, the program has taken both presses, and whatever they decided has
# been sent. The count is checked once more after the program's end.
# xdotool holds each click 12 ms before its --delay starts.
double_click_apart() {  # apart, count
  taskset -c "$free" xdotool mousemove --window "$window" 100 115 sleep 0.5 click --repeat 2 --delay "$(($1 - 12))" 1
  wait_for "[ \$(kept) -ge $2 ]" 20 || fail "a double click $1 ms apart kept nothing (kept $(kept), wanted $2)"
  pointer_off_window
  wait_until 'shot clicked && ! tile_buttons_shown "$shots/clicked.png"' 60 ||
    fail "the tile's buttons stay after the pointer left (see $shots/clicked.png)"
}

expected=0
for delay in 300 380; do
  for pair in 1 2 3 4 5; do
    expected=$((expected + 1))
    double_click_apart "$delay" "$expected"
    [ "$(kept)" = "$expected" ] || fail "double click $pair of 5, $delay ms apart, kept $(( $(kept) - expected + 1 )) photos"
  done
done
# Past the desktop's double-click time each click decides on its own.
expected=$((expected + 2))
double_click_apart 450 "$expected"
[ "$(kept)" = "$expected" ] || fail "two clicks 450 ms apart kept $(( $(kept) - expected + 2 )) photos"

taskset -c "$free" xdotool key --clearmodifiers alt+F4
wait_for '! kill -0 "$app" 2>/dev/null' 20 || fail "the window did not close"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "quillmar ended with $status: $(cat "$work/stderr")"
[ "$(kept)" = "$expected" ] || fail "the clicks kept $(kept) photos by the program's end, not $expected"
echo "busy double click test passed"
