#!/usr/bin/env bash
# The program's diagnostic self-test under Xvfb with a window manager, on a folder of 20 real
# photos of mixed aspect with a RAW+JPEG pair and an animated GIF. Requires PASS.txt and prints
# FAIL.txt when there is one; the probe directory (screenshots, verdict, settings) is kept in
# build/artifacts/diagnostic/.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/window-session.sh
run_under_xvfb "$@"
program=$(program_binary)
start_work_folder

bash tests/app/fetch_samples.sh "${TMPDIR:-/tmp}/quillmar-test-samples" >/dev/null
photos=$work/photos
bash scripts/make-photo-folder.sh "$photos" 20 1600x1200 --extras

start_window_manager

# The run closes its own window within 45 s; the limit here only guards against a hung window.
probe=$work/probe
status=0
LOCALAPPDATA=$work/app-data bash scripts/with-time-limit.sh 90 "$program" --diagnostic "$photos" "$probe" ||
  status=$?

artifacts=build/artifacts/diagnostic
rm -rf "$artifacts"
mkdir -p "$artifacts"
if [ -d "$probe" ]; then
  cp -r "$probe/." "$artifacts/"
  rm -rf "$artifacts/cache"  # the thumbnail cache of the run, not a result
fi

fail() {
  echo "diagnostic: $*" >&2
  exit 1
}
[ -e "$probe/FAIL.txt" ] && echo "diagnostic: FAIL.txt: $(cat "$probe/FAIL.txt")" >&2
[ "$status" = 0 ] || fail "the program ended with exit code $status"
[ -e "$probe/PASS.txt" ] || fail "no PASS.txt"
echo "diagnostic: $(cat "$probe/PASS.txt")"
echo "diagnostic: screenshots kept in $artifacts"
