#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): a folder of eight 20-byte GIFs whose
# screen is 16384x8192 and whose first record is garbage, and a camera file whose only preview
# claims 11560x11568 and is damaged at its first table, beside eight sound photos. Every damaged
# tile reads "Preview unavailable" (none stays "Loading…") while the sound photos show, and the
# program's peak memory stays far below one picture of the size these files claim.
# Usage: huge_claim_test.sh <quillmar binary> [sanitizer of the build]
# With the sanitizer "address" the memory is not bounded: its own memory would be counted.
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
sanitizer=${2:-}
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "damaged files that claim a huge picture"

# One claimed picture is 512 MiB; with sound photos alone the program stays near 150 MB.
most_peak_kib=$((400 * 1024))
damaged=9

photos=$work/photos
mkdir -p "$photos"
# The last byte differs, so that no file is an exact copy of another.
for i in 1 2 3 4 5 6 7 8; do
  printf 'GIF89a\x00\x40\x00\x20\x00\x00\x00\x5a\x13\xe7\x02\x99\x41\x0'"$i" >"$photos/damaged$i.gif"
done
# A TIFF header and one IFD naming the JPEG at 256 (JPEGInterchangeFormat and its length), then
# the JPEG: a quantisation table, a frame of 11560x11568, a Huffman table whose two codes of
# length 1 leave no room for the third, a scan and its end.
{
  printf 'II*\x00\x08\x00\x00\x00\x02\x00'
  printf '\x01\x02\x04\x00\x01\x00\x00\x00\x00\x01\x00\x00'
  printf '\x02\x02\x04\x00\x01\x00\x00\x00\x7c\x00\x00\x00'
  printf '\x00\x00\x00\x00'
  head -c 218 /dev/zero
  printf '\xff\xd8\xff\xdb\x00\x43\x00'
  head -c 64 /dev/zero | tr '\0' '\1'
  printf '\xff\xc0\x00\x0b\x08\x2d\x30\x2d\x28\x01\x01\x11\x00'
  printf '\xff\xc4\x00\x16\x00\x02\x01'
  head -c 14 /dev/zero
  printf '\x00\x01\x02'
  printf '\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x00\x00\x00\x00\xff\xd9'
} >"$photos/camera.dng"
[ "$(stat -c %s "$photos/camera.dng")" = 380 ] || fail "the camera file is not as built"
colours=(c81e1e 1ec81e 1e1ec8 c8c81e 1ec8c8 c81ec8 e08030 3080e0)
for i in "${!colours[@]}"; do convert -size 600x400 "xc:#${colours[$i]}" "$photos/sound$i.jpg"; done
save_window_settings 100 100 1400 900

shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
# The widths of the texts in the grid (below the top bar, left of the scroll bar), one a line:
# the weak text's pixels, antialiased, each text merged into one blob. "Preview unavailable" is
# about 95 pixels wide, "Loading…" less than half that.
text_widths() {
  local width height
  read -r width height _ _ <<<"$(window_geometry)"
  convert "$1" -crop "$((width - 40))x$((height - 50))+0+50" +repage -fuzz 15% -fill black +opaque "$palette_weak_text" \
    -fill white -opaque "$palette_weak_text" -morphology Dilate Rectangle:13x5 \
    -define connected-components:verbose=true -define connected-components:area-threshold=20 \
    -connected-components 8 null: 2>/dev/null | awk '/srgb\(255,255,255\)/ { split($2, box, "x"); print box[1] }'
}
texts_of() { text_widths "$2" | awk -v kind="$1" '(kind == "failed") == ($1 >= 70) { n++ } END { print n + 0 }'; }
sound_shown() { local c; for c in "${colours[@]}"; do [ "$(colour_pixels "$1" "#$c")" -gt 2000 ] || return 1; done; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$app/status"; }

start_program "$binary" "$photos"
pointer_off_window
wait_for 'shot start && sound_shown "$shots/start.png"' 60 || fail "the sound photos never showed (see $shots/start.png)"
wait_for 'shot failed && [ "$(texts_of failed "$shots/failed.png")" = $damaged ]' 60 ||
  fail "$(texts_of failed "$shots/failed.png") of the $damaged damaged tiles read \"Preview unavailable\" (see $shots/failed.png)"
[ "$(texts_of loading "$shots/failed.png")" = 0 ] || fail "a tile still reads \"Loading…\" (see $shots/failed.png)"
sound_shown "$shots/failed.png" || fail "a sound photo left the grid (see $shots/failed.png)"
peak=$(peak_kib)
echo "peak memory of the program: $((peak / 1024)) MiB"
if [ "$sanitizer" != address ]; then
  [ "$peak" -le "$most_peak_kib" ] || fail "the program's peak memory was $((peak / 1024)) MiB"
fi

close_window
echo "huge claim test passed; screenshots in $shots"
