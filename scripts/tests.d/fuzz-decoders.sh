#!/usr/bin/env bash
# Runs the decoder fuzzers (libFuzzer, AddressSanitizer) for a bounded time each, from
# small seeds made with ImageMagick. Seconds per fuzzer: $FUZZ_SECONDS (default 30).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-30}
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_SANITIZE=address \
  -DQUILLMAR_BUILD_FUZZERS=ON -DQUILLMAR_BUILD_TESTS=OFF -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target embedded_fuzz gif_fuzz

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/gif" "$seeds/embedded"
convert -delay 3 -size 9x7 xc:red xc:blue -loop 2 "$seeds/gif/two.gif"
convert -size 5x5 xc:green "$seeds/gif/one.gif"
convert -size 12x8 xc:red -quality 80 "$seeds/embedded/preview.jpg"
convert -size 12x8 xc:red -compress jpeg "$seeds/embedded/strip.tif"
for fuzzer in embedded gif; do
  corpus=$(mktemp -d)
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/${fuzzer}_fuzz" -use_value_profile=1 -max_total_time="$seconds" -max_len=16384 \
    -print_final_stats=1 "$corpus" "$seeds/$fuzzer" 2>&1 | tail -3
  rm -rf "$corpus"
done
