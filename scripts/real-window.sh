# shellcheck shell=bash
# Sourced (not run) by the scripts that drive the real program in a window.

# Runs the calling script again under Xvfb when there is no display. -noreset: without it
# Xvfb resets when its last client leaves, and a window opened then fails to open the display.
need_display() {
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$@"
  fi
}

# The program of $QUILLMAR_BUILD (default build/release), built first when it is missing.
# Run from the repository root.
program_binary() {
  local build=${QUILLMAR_BUILD:-build/release}
  if [ ! -x "$build/program/quillmar" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" --target quillmar >&2
  fi
  echo "$PWD/$build/program/quillmar"
}

# $work, a scratch folder, and $pids, processes started in the background: both go at exit.
make_scratch() {
  work=$(mktemp -d)
  pids=()
  trap stop_scratch EXIT
}
stop_scratch() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# A window manager in the display, for placement, maximising and full screen.
start_openbox() {
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
}
