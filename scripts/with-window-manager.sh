#!/usr/bin/env bash
# Runs a command in the current X display with one openbox that lives as long as the command.
# Window tests share it: a window manager that a test starts and stops leaves its check
# property on the root window of a server that does not reset (-noreset), and the windowing
# library aborts on that stale property when the next window opens.
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
"$@"
