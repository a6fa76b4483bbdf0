#!/usr/bin/env bash
# Fuzzes the embedded-preview finder and the GIF decoder for a bounded time each in the
# sanitizer build, from small seeds made with ImageMagick. Seconds per fuzzer:
# $DECODER_FUZZ_SECONDS (default 30). On a failure the input is left in
# build/asan/fuzz/fuzz-last-input.bin (or, under libFuzzer, in a crash-* file there).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${DECODER_FUZZ_SECONDS:-30}
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=address -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$(nproc)" --target embedded_fuzz gif_fuzz

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/gif" "$seeds/embedded"
convert -delay 3 -size 9x7 xc:red xc:blue -loop 2 "$seeds/gif/two.gif"
convert -size 5x5 xc:green "$seeds/gif/one.gif"
convert -size 12x8 xc:red -quality 80 "$seeds/embedded/preview.jpg"
convert -size 12x8 xc:red -compress jpeg "$seeds/embedded/strip.tif"
for fuzzer in embedded gif; do
  # libFuzzer adds what it finds to its first corpus folder: give it a scratch copy.
  scratch=$(mktemp -d)
  cp "$seeds/$fuzzer"/* "$scratch"/
  # The fuzzer stops itself after $seconds; the limit catches an input it hangs on.
  (cd build/asan/fuzz && bash ../../../scripts/with-time-limit.sh $((seconds + 120)) "./${fuzzer}_fuzz" \
    -max_total_time="$seconds" "$scratch")
  rm -rf "$scratch"
done
