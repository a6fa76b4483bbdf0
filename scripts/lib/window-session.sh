# Sourced by the scripts that run the real program in a window. Each piece is a function, so a
# script takes only what it needs:
#   run_under_xvfb "$@"   re-runs the calling script under Xvfb when there is no display
#   program_binary        builds the program when missing; prints its absolute path
#   start_work_folder     $work: a fresh folder; at exit every pid in $pids is ended, $work removed
#   start_window_manager  openbox in the background (maximise and full screen need one)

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
  echo "$PWD/$build/program/quillmar"
}

start_work_folder() {
  work=$(mktemp -d)
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
}

start_window_manager() {
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep "${1:-0.5}"
}
