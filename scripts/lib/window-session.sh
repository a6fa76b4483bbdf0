# Sourced by the scripts that run the real program in a window. Each piece is a function, so a
# script takes only what it needs:
#   run_under_xvfb "$@"   re-runs the calling script under Xvfb when there is no display
#   program_binary        builds the program when missing; prints its absolute path
#                         ($QUILLMAR_BUILD, absolute or from the repository, default build/release)
#   start_work_folder     $work: a fresh folder; at exit every pid in $pids is ended, $work removed
#   start_window_manager  openbox in the background unless one runs (maximise and full screen need one)
#   start_window_test WHAT
#                         for a test of the window: ends the script when there is no display, else
#                         start_work_folder, start_window_manager and $shots, the folder of its
#                         screenshots ($QUILLMAR_SCREENSHOTS when set, so that they stay)
#   fetch_samples         $samples: the real sample files
#   start_program BINARY ARGS...
#                         the program with $work/data as its application folder, output in
#                         $work/stdout and $work/stderr; $app: its pid, $window: its activated window
#   fail TEXT             ends the script with a message
#   hang_report PID       prints where every thread of a running program is, for a failure message
#   wait_for CONDITION [SECONDS]
#                         polls a shell condition for up to SECONDS (default ten)
#   late_order_photo BASE NAME PHOTOS MINUTES
#                         a copy of the JPEG BASE without EXIF whose capture-time order comes
#                         seconds late, modified MINUTES before a fixed time
#   outline_box PNG       the box (WxH+X+Y) of the selected tile's outline in PNG, or "none"
#   notice_pixels PNG     how many pixels of the failure notice's red the bottom fifth of PNG has

run_under_xvfb() {
  if [ -z "${DISPLAY:-}" ]; then
    # -noreset: without it Xvfb resets when its last client leaves.
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$@"
  fi
}

program_binary() {
  local build=${QUILLMAR_BUILD:-build/release}
  if [ ! -x "$build/program/quillmar" ]; then
    # Inside $(...) errexit does not hold: a failed build must fail the call itself.
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
    cmake --build "$build" -j"$(nproc)" --target quillmar >&2 || return 1
  fi
  case $build in
    /*) echo "$build/program/quillmar" ;;
    *) echo "$PWD/$build/program/quillmar" ;;
  esac
}

start_work_folder() {
  work=$(mktemp -d)
  pids=()
  own_window_manager=
  trap stop_work_folder EXIT
}

stop_work_folder() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # openbox leaves its check window's id on the root when it stops, and the windowing library
  # aborts on that stale id when the next window of the display opens.
  [ -z "$own_window_manager" ] || xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null || true
  rm -rf "$work"
}

# True when the root names a check window that still exists.
window_manager_running() {
  local id
  id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
  [ -n "$id" ] && xprop -id "$id" >/dev/null 2>&1
}

# A display shared by several tests keeps the one window manager that runs there.
start_window_manager() {
  window_manager_running && return 0
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  own_window_manager=1
  for _ in $(seq 100); do
    window_manager_running && return 0
    sleep 0.05
  done
}

start_window_test() {
  [ -n "${DISPLAY:-}" ] || { echo "no X display: $1 checks skipped"; exit 0; }
  start_work_folder
  start_window_manager
  shots=${QUILLMAR_SCREENSHOTS:-$work/shots}
  mkdir -p "$shots"
}

fetch_samples() {
  samples=${TMPDIR:-/tmp}/quillmar-test-samples
  bash "$(dirname "${BASH_SOURCE[0]}")/../../tests/app/fetch_samples.sh" "$samples"
}

start_program() {
  local binary=$1
  shift
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" LOCALAPPDATA="$work/data" "$binary" "$@" \
    >"$work/stdout" 2>"$work/stderr" &
  app=$!
  pids+=($app)
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmar$' | head -n 1) ||
    fail "no window for quillmar $*"
  xdotool windowactivate --sync "$window"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

hang_report() {
  if command -v gdb >/dev/null 2>&1; then
    timeout 60 gdb -p "$1" -batch -ex 'thread apply all bt 20' 2>&1 | grep -v '^\[New Thread\|^\[Thread debugging' || true
  fi
  echo "stderr of the program: $(cat "$work/stderr" 2>/dev/null)"
}

wait_for() {
  for _ in $(seq $((${2:-10} * 10))); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

late_order_photo() {
  local base=$1 name=$2 photos=$3 minutes=$4
  # 32768 empty comment segments (FF FE 00 02), 128 KiB, right after the start-of-image marker:
  # the capture-time reader walks each of them.
  if [ ! -e "$work/comments" ]; then
    printf '\xff\xfe\x00\x02' >"$work/comments"
    for _ in $(seq 15); do
      cat "$work/comments" "$work/comments" >"$work/doubled" && mv "$work/doubled" "$work/comments"
    done
  fi
  # The name after the end of the picture makes each file its own: no photo is an exact copy.
  { head -c 2 "$base"; cat "$work/comments"; tail -c +3 "$base"; printf '%s' "$name"; } >"$photos/$name"
  touch -d "@$((1700000000 - minutes * 60))" "$photos/$name"
}

# Fewer than 200 pixels of the colour are no outline (the tiles' pictures are grey).
outline_box() {
  local box
  box=$(convert "$1" -fill black +opaque '#58a6ff' -fill white -opaque '#58a6ff' \
    -format '%[fx:int(mean*w*h+0.5)] %@' info: 2>/dev/null) || { echo none; return; }
  if [ "${box%% *}" -lt 200 ]; then echo none; else echo "${box#* }"; fi
}

notice_pixels() {
  convert "$1" -gravity south -crop 100%x20%+0+0 +repage -fill black +opaque '#f85149' -fill white \
    -opaque '#f85149' -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null || echo 0
}
