#!/usr/bin/env bash
# The program's own benchmark run on a folder of 40 camera-sized JPEG photos, under Xvfb with a
# window manager: prints the report and the verdict, and keeps the probe directory in
# build/artifacts/benchmark/. Fails when the program does not end with exit code 0 (a crash, or
# a hang that the time limit ends), when no report appears, when it is not the eleven lines, or
# when the run timed out; the thresholds themselves are not checked (machines differ).
#   benchmark-run.sh [PHOTO-FOLDER]   (default: made here, once, in build/benchmark-photos)
# A given folder is used as it is: this script never creates, removes or writes into it.
set -euo pipefail

# A given folder is taken from where the script was started, before it moves to the repository.
if [ $# -gt 0 ]; then
  if ! photos=$(realpath -s -e -- "$1" 2>/dev/null) || [ ! -d "$photos" ]; then
    echo "benchmark run: $1 is not a folder" >&2
    exit 1
  fi
  # The program's photo extensions (the catalog's list); links and subfolders are not listed.
  extensions='jpe?g|png|gif|bmp|tiff?|webp|hei[cf]|avif|raw|nef|nrw|cr[23]|arw|sr[2f]|dng|orf|rw2|raf|pef|srw|3fr|iiq|rwl|x3f'
  found=$(find -H "$photos" -maxdepth 1 -type f -regextype posix-extended -iregex ".*\.($extensions)" -print -quit \
    2>/dev/null || true)
  if [ -z "$found" ]; then
    echo "benchmark run: $1 holds no photos that can be read; nothing was run" >&2
    exit 1
  fi
  set -- "$photos"
fi
cd "$(dirname "$0")/../.."

source scripts/lib/window-session.sh
fail() {
  echo "benchmark run: $*" >&2
  exit 1
}
run_under_xvfb "$@"
program=$(program_binary)

if [ $# -eq 0 ]; then
  # The script's own folder, replaced whole when an earlier making of it did not finish.
  photos=$PWD/build/benchmark-photos
  if [ ! -e "$photos/IMG_0040.jpg" ]; then
    rm -rf "$photos" "$photos.partial"
    bash scripts/make-photo-folder.sh "$photos.partial" 40 4000x3000
    mv "$photos.partial" "$photos"
  fi
fi

start_work_folder
start_window_manager

# The run ends itself after at most 51 s; the limit here only guards against a hung window.
probe=$work/probe
mkdir -p "$probe"
status=0
LOCALAPPDATA=$work/app-data bash scripts/with-time-limit.sh 120 "$program" --benchmark "$photos" "$probe" ||
  status=$?

artifacts=build/artifacts/benchmark
rm -rf "$artifacts"
mkdir -p "$artifacts"
cp -r "$probe/." "$artifacts/"

case $status in
  0) ;;
  124) fail "the program was stopped at its time limit" ;;
  *) fail "the program ended with exit code $status" ;;
esac
verdict=
for name in PASS FAIL; do
  if [ -e "$probe/$name.txt" ]; then verdict=$name; fi
done
[ -n "$verdict" ] || fail "no PASS.txt or FAIL.txt was written"
grep -qx "Benchmark timed out" "$probe/FAIL.txt" 2>/dev/null && fail "Benchmark timed out"
[ -e "$probe/performance.txt" ] || fail "no report: $(cat "$probe/FAIL.txt")"
cat "$probe/performance.txt"
echo "verdict at QUILLMAR_BUDGET_SCALE=${QUILLMAR_BUDGET_SCALE:-1}: $verdict"

lines=(
  'Grid entries: 50000'
  'Provisional catalog: ([0-9]+\.[0-9]{3}|inf) ms'
  'First preview: ([0-9]+\.[0-9]{3}|inf) ms'
  'First viewport: ([0-9]+\.[0-9]{3}|inf) ms'
  'Final metadata: ([0-9]+\.[0-9]{3}|inf) ms'
  'List construction: [0-9]+\.[0-9]{3} ms'
  'Rendered frame CPU p95: ([0-9]+\.[0-9]{3}|inf) ms'
  'Frame interval p95: ([0-9]+\.[0-9]{3}|inf) ms'
  'Preloaded next image: ([0-9]+\.[0-9]{3}|inf) ms'
  'Animations loaded: [0-9]+'
  'Cache: runtime'
)
[ "$(wc -l < "$probe/performance.txt")" = 11 ] || fail "the report is not eleven lines"
[ "$(tail -c 1 "$probe/performance.txt" | od -An -c | tr -d ' ')" = '\n' ] || fail "the report's last line has no line feed"
number=0
while IFS= read -r line; do
  grep -Eqx "${lines[$number]}" <<< "$line" || fail "line $((number + 1)) of the report reads \"$line\""
  number=$((number + 1))
done < "$probe/performance.txt"
cmp -s "$probe/performance.txt" "$probe/$verdict.txt" || fail "$verdict.txt differs from performance.txt"
echo "benchmark run: the report is complete; probe directory kept in $artifacts"
