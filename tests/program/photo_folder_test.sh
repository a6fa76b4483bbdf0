#!/usr/bin/env bash
# scripts/make-photo-folder.sh: capture times stay valid EXIF times, one minute apart, past the
# first day (from the 840th photo on), and a folder that already holds files is refused and left
# as it was. ImageMagick is replaced by a stand-in that copies one small JPEG, so that 841 photos
# take seconds; exiftool writes and reads the times for real.
# Usage: photo_folder_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work/bin"
convert -size 3x2 xc:gray "$work/tiny.jpg"
# The output is convert's last argument; sh starts faster than bash, 841 times.
cat >"$work/bin/convert" <<STAND_IN
#!/bin/sh
eval "output=\\\${\$#}"
cp "$work/tiny.jpg" "\$output"
STAND_IN
chmod +x "$work/bin/convert"

photos=$work/photos
PATH=$work/bin:$PATH bash "$repo/scripts/make-photo-folder.sh" "$photos" 841 30x20
times=$(exiftool -q -p '$DateTimeOriginal' "$photos"/IMG_*.jpg)
[ "$(wc -l <<<"$times")" = 841 ] || fail "not every photo has a capture time"
invalid=$(grep -Evx '2024:05:0[12] ([01][0-9]|2[0-3]):[0-5][0-9]:00' <<<"$times" || true)
[ -z "$invalid" ] || fail "invalid capture times: $(head -n 3 <<<"$invalid")"
[ "$(sort -u <<<"$times")" = "$times" ] || fail "the capture times do not rise with the names"
[ "$(sed -n '839p;840p' <<<"$times" | paste -sd,)" = "2024:05:01 23:59:00,2024:05:02 00:00:00" ] ||
  fail "the 840th photo does not follow the 839th by one minute: $(sed -n '839p;840p' <<<"$times")"

# A folder with a photo and a note of the user's: refused, nothing written.
mine=$work/mine
mkdir -p "$mine"
printf 'photo' >"$mine/IMG_0001.jpg"
printf 'a note\n' >"$mine/notes.txt"
state() { (cd "$mine" && find . -printf '%p %y %s %m %T@\n' | sort && md5sum ./*); }
before=$(state)
status=0
PATH=$work/bin:$PATH bash "$repo/scripts/make-photo-folder.sh" "$mine" 2 30x20 2>"$work/stderr" || status=$?
[ "$status" != 0 ] || fail "make-photo-folder.sh wrote into a folder that holds files"
grep -qF "$mine is not a new or empty folder" "$work/stderr" || fail "unexpected message: $(cat "$work/stderr")"
[ "$(state)" = "$before" ] || fail "the folder changed"

# An empty folder is taken.
mkdir "$work/empty"
PATH=$work/bin:$PATH bash "$repo/scripts/make-photo-folder.sh" "$work/empty" 2 30x20
[ -e "$work/empty/IMG_0002.jpg" ] || fail "an empty folder was not filled"
echo "photo folder test passed"
