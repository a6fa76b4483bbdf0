#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox), one run for each folder of damaged files
# that claim a huge picture, each beside eight sound photos:
#   - eight 20-byte GIFs whose screen is 16384x8192 and whose first record is garbage, and a
#     camera file whose only preview claims 11560x11568 and is damaged at its first table;
#   - eight GIFs whose screen and frame are 16384x8192 and whose data ends after two rows;
#   - eight PNGs of 16384x8192 RGBA whose data ends after two rows;
#   - eight TIFFs of 16384x8192 grey in one deflate strip that holds two rows;
#   - a 3801128x30 PNG at 16 bits whose data ends in its first row, and an animated WebP whose
#     48x2031617 canvas has two small frames whose data stops half way: their tiles are too thin or
#     too flat for their words, so the viewer, which shows every photo in turn, must show each
#     one's failure.
# Every damaged tile reads "Preview unavailable" (none stays "Loading…") while the sound photos
# show, and the program's peak memory and CPU time stay far below those of one picture of the size
# these files claim.
# Usage: huge_claim_test.sh <quillmar binary> [sanitizer of the build]
# With the sanitizer "address" the memory is not bounded, as its own memory would be counted, and
# the CPU time may be many times as much: it writes the shadow of all the capacity a decoder
# reserves for the picture, an eighth of it, when it is reserved and again when it is freed.
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
sanitizer=${2:-}
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "damaged files that claim a huge picture"

# One claimed picture is 512 MiB, and filling it takes seconds; with sound photos alone the
# program stays near 150 MB and 2 s of CPU time.
most_peak_kib=$((400 * 1024))
most_cpu_seconds=10
[ "$sanitizer" != address ] || most_cpu_seconds=80

# The damaged files of one kind into folder $2. No two are exact copies of each other.
write_damaged() {
  python3 - "$1" "$2" <<'EOF'
import struct, subprocess, sys, zlib

kind, folder = sys.argv[1], sys.argv[2]

def write(name, data):
    with open(f"{folder}/{name}", "wb") as out:
        out.write(data)

# GIF LZW as giflib writes it: the code width grows once the next free code passes it.
def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    bits, next_code, table = min_size + 1, end + 1, {}
    stream, value, filled = bytearray(), 0, 0
    def emit(code):
        nonlocal bits, value, filled
        value |= code << filled
        filled += bits
        while filled >= 8:
            stream.append(value & 0xFF)
            value >>= 8
            filled -= 8
        if next_code >= 1 << bits and bits < 12:
            bits += 1
    emit(clear)
    current = indices[0]
    for index in indices[1:]:
        key = (current, index)
        if key in table:
            current = table[key]
            continue
        emit(current)
        table[key] = next_code
        next_code += 1
        current = index
    emit(current)
    emit(end)
    if filled:
        stream.append(value & 0xFF)
    blocks = b"".join(bytes([len(stream[i:i + 255])]) + stream[i:i + 255] for i in range(0, len(stream), 255))
    return bytes([min_size]) + blocks

def gif_head(width, height, colour):
    return b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + bytes(colour) + b"\x1e\x1e\xc8"

def descriptor(left, top, width, height):
    return b"\x2c" + struct.pack("<HHHHB", left, top, width, height, 0)

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

# Two rows of one colour under a header that claims more; the stream ends after them.
def png(width, height, depth, colour):
    rows = (b"\x00" + bytes(colour) * 16384) * 2
    header = struct.pack(">IIBBBBB", width, height, depth, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))

def tiff(grey):
    data = zlib.compress(bytes([grey]) * 16384 * 2, 9)
    entries = [(256, 3, 16384), (257, 3, 8192), (258, 3, 8), (259, 3, 8), (262, 3, 1), (273, 4, 0),
               (277, 3, 1), (278, 3, 8192), (279, 4, len(data))]
    start = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        value = start if tag == 273 else value
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    return b"II*\x00" + struct.pack("<I", 8) + ifd + b"\x00" * 4 + data

def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")

def webp_with_cut_frames():
    subprocess.run(["convert", "-size", "16x16", "xc:", "+noise", "Random", "-define", "webp:lossless=true",
                    f"{folder}/frame.webp"], check=True)
    with open(f"{folder}/frame.webp", "rb") as source:
        simple = source.read()
    subprocess.run(["rm", f"{folder}/frame.webp"], check=True)
    assert simple[12:16] == b"VP8L"
    payload = simple[20:20 + struct.unpack("<I", simple[16:20])[0]]
    cut = payload[:len(payload) // 2]
    def u24(value):
        return struct.pack("<I", value)[:3]
    body = b"WEBP" + riff_chunk(b"VP8X", b"\x12\x00\x00\x00" + u24(48 - 1) + u24(2031617 - 1))
    body += riff_chunk(b"ANIM", b"\x00" * 6)
    for left in (0, 16):
        frame = u24(left // 2) + u24(0) + u24(15) + u24(15) + u24(100) + b"\x02"
        body += riff_chunk(b"ANMF", frame + riff_chunk(b"VP8L", cut))
    return b"RIFF" + struct.pack("<I", len(body)) + body

if kind == "rows":
    for i in range(8):
        gif = gif_head(16384, 8192, (200, 30, 30 + i)) + descriptor(0, 0, 16384, 8192) + lzw([0] * 32768, 2)
        write(f"rows{i}.gif", gif)  # no blocks' terminator, no trailer: the file ends there
        write(f"rows{i}.png", png(16384, 8192, 8, (200, 30, 30 + i, 255)))
        write(f"rows{i}.tif", tiff(100 + i))
elif kind == "extreme":
    write("wide.png", png(3801128, 30, 16, (200, 30, 30, 255)))
    write("frames.webp", webp_with_cut_frames())
EOF
}

# The original damaged files: GIFs whose first record is garbage, and the camera file.
write_garbage_first_records() {
  local i
  # The last byte differs, so that no file is an exact copy of another.
  for i in 1 2 3 4 5 6 7 8; do
    printf 'GIF89a\x00\x40\x00\x20\x00\x00\x00\x5a\x13\xe7\x02\x99\x41\x0'"$i" >"$1/damaged$i.gif"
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
  } >"$1/camera.dng"
  [ "$(stat -c %s "$1/camera.dng")" = 380 ] || fail "the camera file is not as built"
}

colours=(c81e1e 1ec81e 1e1ec8 c8c81e 1ec8c8 c81ec8 e08030 3080e0)
mkdir -p "$work/sound"
for i in "${!colours[@]}"; do convert -size 600x400 "xc:#${colours[$i]}" "$work/sound/sound$i.jpg"; done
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
# User and system time of the program so far, in hundredths of a second.
cpu_hundredths() { awk -v tick="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 100 / tick) }' "/proc/$app/stat"; }

# What the full-screen viewer in $1 shows: the colour of a sound photo, "failed WIDTH" for a
# message wider than "Loading…" (its width tells one file's message from another's), or nothing
# while it waits.
viewer_shows() {
  local c width
  for c in "${colours[@]}"; do
    [ "$(colour_pixels "$1" "#$c")" -gt 100000 ] && echo "$c" && return 0
  done
  width=$(text_widths "$1" | sort -n | tail -n 1)
  [ "${width:-0}" -ge 200 ] && echo "failed $width"
  return 0
}

# The viewer, from the first photo through `count`, each a state of its own; sets `viewed_failed`.
view_every_photo() {
  local name=$1 count=$2 i shown previous=none
  viewed_failed=0
  xdotool key --clearmodifiers Return
  wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "$name: the viewer did not open"
  for i in $(seq "$count"); do
    [ "$i" = 1 ] || xdotool key --clearmodifiers Right
    wait_for 'shot "$name-viewer$i" && shown=$(viewer_shows "$shots/$name-viewer$i.png") && [ -n "$shown" ] && [ "$shown" != "$previous" ]' 60 ||
      fail "$name: photo $i never showed in the viewer (see $shots/$name-viewer$i.png)"
    case $shown in failed*) viewed_failed=$((viewed_failed + 1)) ;; esac
    previous=$shown
  done
  xdotool key --clearmodifiers Escape
  wait_for '! xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "$name: the viewer did not close"
}

# One run: the folder $1 of $2 damaged files beside the sound photos. With a third argument
# "viewer", the damaged files (whose tiles are too thin or too flat to read) are looked at in the
# viewer instead, which shows each one's failure in words.
run_case() {
  local name=$1 damaged=$2 photos=$work/$1 peak cpu
  cp "$work"/sound/*.jpg "$photos/"
  start_program "$binary" "$photos"
  pointer_off_window
  if [ "${3:-}" = viewer ]; then
    # The thin tiles may push a sound photo out of sight: the viewer shows each of them.
    wait_for 'shot "$name-start" && [ "$(colour_pixels "$shots/$name-start.png" "#${colours[0]}")" -gt 2000 ]' 60 ||
      fail "$name: the first sound photo never showed (see $shots/$name-start.png)"
    view_every_photo "$name" $((damaged + ${#colours[@]}))
    [ "$viewed_failed" = "$damaged" ] || fail "$name: the viewer showed $viewed_failed of the $damaged damaged files as failed"
  else
    wait_for 'shot "$name-start" && sound_shown "$shots/$name-start.png"' 60 ||
      fail "$name: the sound photos never showed (see $shots/$name-start.png)"
    wait_for 'shot "$name-failed" && [ "$(texts_of failed "$shots/$name-failed.png")" = "$damaged" ]' 60 ||
      fail "$name: $(texts_of failed "$shots/$name-failed.png") of the $damaged damaged tiles read \"Preview unavailable\" (see $shots/$name-failed.png)"
    [ "$(texts_of loading "$shots/$name-failed.png")" = 0 ] || fail "$name: a tile still reads \"Loading…\" (see $shots/$name-failed.png)"
    sound_shown "$shots/$name-failed.png" || fail "$name: a sound photo left the grid (see $shots/$name-failed.png)"
  fi
  # Every tile, or every photo of the viewer, has settled: the program's work on these files is done.
  peak=$(peak_kib)
  cpu=$(cpu_hundredths)
  echo "$name: peak memory of the program $((peak / 1024)) MiB, CPU time $((cpu / 100)).$(printf %02d $((cpu % 100))) s"
  if [ "$sanitizer" != address ]; then
    [ "$peak" -le "$most_peak_kib" ] || fail "$name: the program's peak memory was $((peak / 1024)) MiB"
  fi
  [ "$cpu" -le $((most_cpu_seconds * 100)) ] || fail "$name: the program took $((cpu / 100)) s of CPU time"
  close_window
}

mkdir -p "$work/garbage" "$work/rows-gif" "$work/rows-png" "$work/rows-tif" "$work/extreme" "$work/made"
write_garbage_first_records "$work/garbage"
write_damaged rows "$work/made"
write_damaged extreme "$work/extreme"
for kind in gif png tif; do mv "$work/made"/*."$kind" "$work/rows-$kind/"; done
[ "$(stat -c %s "$work/rows-gif/rows0.gif")" -lt 400 ] && [ "$(stat -c %s "$work/rows-png/rows0.png")" -lt 400 ] &&
  [ "$(stat -c %s "$work/rows-tif/rows0.tif")" -lt 400 ] || fail "a damaged file is larger than built"

run_case garbage 9
run_case rows-gif 8
run_case rows-png 8
run_case rows-tif 8
run_case extreme 2 viewer
echo "huge claim test passed; screenshots in $shots"
