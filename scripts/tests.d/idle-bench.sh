#!/usr/bin/env bash
# The idle-window benchmark: the real App in a window under Xvfb with a 300-photo folder open,
# left alone for 20 s once its pictures have loaded; prints the CPU share of a core against the
# 2% goal. A missed goal is reported and never fails the run; a benchmark program that does not
# end with exit status 0 (a crash, a window that could not open, a hang past its time limit)
# does. Output in build/artifacts/idle-bench/.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/window-session.sh
run_under_xvfb "$@"

build=${QUILLMAR_BUILD:-build/release}
artifacts=build/artifacts/idle-bench
mkdir -p "$artifacts"
if [ ! -x "$build/bench/idle_window_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$build" -j"$(nproc)" --target idle_window_bench >/dev/null
fi

# Making 300 photos takes a while; the script's own folder is kept for the next run, outside the
# artefacts, and made again whole when it is not complete.
photos=build/idle-bench-photos
if [ "$(find "$photos" -maxdepth 1 -name '*.jpg' 2>/dev/null | wc -l)" != 300 ]; then
  rm -rf "$photos"
  bash scripts/make-photo-folder.sh "$photos" 300 1024x768 >/dev/null 2>&1
fi

app_data=$(mktemp -d)
trap 'rm -rf "$app_data"' EXIT
status=0
# About 25 s: the loading, then 20 s left alone.
bash scripts/with-time-limit.sh 180 "$build/bench/idle_window_bench" "$PWD/$photos" "$app_data" --seconds 20 |
  tee "$artifacts/result.txt" || status=$?
if [ "$status" != 0 ]; then
  echo "idle-bench: the benchmark program ended with exit status $status" >&2
  exit 1
fi
