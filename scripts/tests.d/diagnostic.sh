#!/usr/bin/env bash
# The diagnostic self-test of the real program under Xvfb with a window manager, on a folder of
# 20 real photos (mixed aspect, a RAW+JPEG pair, an animated GIF). Requires PASS.txt; prints
# FAIL.txt when there is one. The probe directory (screenshots, verdict, settings) is kept in
# build/artifacts/diagnostic/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$@"
fi

build=${QUILLMAR_BUILD:-build/release}
if [ ! -x "$build/program/quillmar" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target quillmar
fi
program=$PWD/$build/program/quillmar
artifacts=$PWD/build/artifacts/diagnostic

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bash tests/app/fetch_samples.sh "${TMPDIR:-/tmp}/quillmar-test-samples" >/dev/null
photos=$work/photos
probe=$work/probe
bash scripts/make-photo-folder.sh "$photos" 20 1600x1200 --extras

openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

# The run closes its own window within 45 s; the timeout only guards against a hang.
status=0
LOCALAPPDATA=$work/app-data timeout 90 "$program" --diagnostic "$photos" "$probe" || status=$?

rm -rf "$artifacts"
mkdir -p "$artifacts"
[ -d "$probe" ] && cp -r "$probe/." "$artifacts/"
rm -rf "$artifacts/cache"

if [ -f "$probe/FAIL.txt" ]; then
  echo "diagnostic: FAIL.txt: $(cat "$probe/FAIL.txt")" >&2
fi
[ "$status" = 0 ] || { echo "diagnostic: the program ended with exit code $status" >&2; exit 1; }
[ -f "$probe/PASS.txt" ] || { echo "diagnostic: no PASS.txt" >&2; exit 1; }
echo "diagnostic: $(cat "$probe/PASS.txt")"
