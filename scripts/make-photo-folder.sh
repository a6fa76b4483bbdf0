#!/usr/bin/env bash
# Makes a folder of distinct real JPEG photos for the test modes and benchmarks:
#   make-photo-folder.sh DEST COUNT LONGxSHORT [--extras]
# Every third photo is portrait; each has its own colours and an EXIF capture time one
# minute after the last, from 2024:05:01 10:01:00 on. --extras adds a RAW+JPEG pair (the
# sample CR2 and a JPEG of its stem) and an animated GIF, from the fetched test samples.
# DEST must be new or empty: files already there are never overwritten.
set -euo pipefail
dest=$1 count=$2 size=$3 extras=${4:-}
long=${size%x*} short=${size#*x}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -e "$dest" ] && { [ ! -d "$dest" ] || [ -n "$(ls -A "$dest")" ]; }; then
  echo "make-photo-folder.sh: $dest is not a new or empty folder; nothing was written" >&2
  exit 1
fi
mkdir -p "$dest"
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT

# One noisy base picture per orientation; hue shifts make every photo's bytes differ.
convert -size "${long}x${short}" gradient:'#3a6ea5-#e0b050' -attenuate 0.6 +noise Gaussian \
  -quality 90 "$base/landscape.ppm"
convert "$base/landscape.ppm" -rotate 90 "$base/portrait.ppm"
first_time=1714557600  # 2024-05-01 10:00:00 UTC
for i in $(seq 1 "$count"); do
  name=$(printf 'IMG_%04d.jpg' "$i")
  src=$base/landscape.ppm
  [ $((i % 3)) -eq 0 ] && src=$base/portrait.ppm
  convert "$src" -modulate 100,100,$((50 + (i * 37) % 150)) -quality 90 "$dest/$name"
  # From the epoch, so that the hours roll over into the next day at any count.
  TZ=UTC printf -v taken '%(%Y:%m:%d %H:%M:%S)T' $((first_time + i * 60))
  printf -- '-DateTimeOriginal=%s\n%s\n-execute\n' "$taken" "$dest/$name" >>"$base/exif-arguments"
done
# One exiftool process for all the capture times: its start-up dominates a per-photo call.
exiftool -@ "$base/exif-arguments" -common_args -q -overwrite_original >/dev/null

if [ "$extras" = "--extras" ]; then
  samples=${TMPDIR:-/tmp}/quillmar-test-samples
  bash "$here/tests/app/fetch_samples.sh" "$samples"
  cp "$samples/IMG_5952.CR2" "$dest/IMG_5952.CR2"
  convert "$base/landscape.ppm" -resize 1200x800 -quality 85 "$dest/IMG_5952.JPG"
  cp "$samples/animated.gif" "$dest/animated.gif"
fi
