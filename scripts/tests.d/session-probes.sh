#!/usr/bin/env bash
# The session probes against the real program under Xvfb with a window manager: the store run
# scrolls deep into a folder of real photos and moves the window, the restore run on the same
# folder must come back to the same photo and geometry, the other run on another folder must
# keep to the top of its own grid. Each must leave its "*.PASS.txt"; the probe directory is
# kept under build/artifacts/session-probes/. Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/window-session.sh
run_under_xvfb "$@"
program=$(program_binary)
artifacts=$PWD/build/artifacts/session-probes
start_work_folder

# Two different folders: the restore run must find its own photo, the other run must not.
bash scripts/make-photo-folder.sh "$work/photos" 20 1600x1200 --extras
bash scripts/make-photo-folder.sh "$work/other" 21 1600x1200 --extras
probe=$work/probe
mkdir -p "$probe" "$work/app-data"

start_window_manager

failed=0
# One run; the program closes its own window within its 15-second limit.
run_mode() {
  local mode=$1 folder=$2 word=${1#--}
  local status=0
  LOCALAPPDATA=$work/app-data bash scripts/with-time-limit.sh 40 "$program" "$mode" "$folder" "$probe" ||
    status=$?
  if [ "$status" != 0 ]; then
    echo "session probes: $mode ended with exit code $status" >&2
    failed=1
  fi
  if [ -f "$probe/$word.PASS.txt" ]; then
    echo "session probes: $(cat "$probe/$word.PASS.txt")"
    return
  fi
  echo "session probes: $mode wrote no $word.PASS.txt" >&2
  if [ -f "$probe/FAIL.txt" ]; then
    echo "FAIL.txt: $(cat "$probe/FAIL.txt")" >&2
    # Kept under the mode's name, so the next run's verdict cannot be mistaken for it.
    mv "$probe/FAIL.txt" "$probe/$word.FAIL.txt"
  fi
  failed=1
}

run_mode --session-store "$work/photos"
run_mode --session-restore "$work/photos"
run_mode --session-other "$work/other"

rm -rf "$artifacts"
mkdir -p "$artifacts"
cp -r "$probe/." "$artifacts/"
# The thumbnail cache is the program's own and large; the verdicts and settings are what count.
rm -rf "$artifacts/cache"
[ "$failed" = 0 ] || exit 1
echo "session probes: store, restore and other passed"
