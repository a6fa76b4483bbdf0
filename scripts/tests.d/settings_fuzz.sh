#!/usr/bin/env bash
# Fuzzes the settings reader for a bounded time in the sanitizer build. On a failure
# the input that caused it is left in build/asan/fuzz/fuzz-last-input.bin (or, under
# libFuzzer, in a crash-* file there).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${SETTINGS_FUZZ_SECONDS:-60}
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=address -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$(nproc)" --target settings_fuzz
# libFuzzer adds what it finds to its first corpus folder: give it a scratch copy.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp fuzz/corpus/settings/* "$scratch"/
# The fuzzer stops itself after $seconds; the limit catches an input it hangs on.
(cd build/asan/fuzz && bash ../../../scripts/with-time-limit.sh $((seconds + 120)) ./settings_fuzz \
  -max_total_time="$seconds" "$scratch")
