#!/usr/bin/env bash
# Builds Quillmar and runs every test: the suites through ctest, the unit tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded ones under ThreadSanitizer, and the
# benchmarks in a short form. Exits non-zero when anything fails. Every program started here
# directly runs under a time limit far above its usual time, so a hang fails its step
# (with-time-limit.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD
jobs=$(nproc)
# The displays' screen is $QUILLMAR_SCREEN (default 1920x1080x24).
source scripts/lib/window-session.sh
xvfb_command
echo "== build (release with debug info)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$jobs"

echo "== tests"
(cd build/release && "${xvfb[@]}" bash "$root/scripts/with-window-manager.sh" ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=address -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "${xvfb[@]}" bash "$root/scripts/with-window-manager.sh" ctest --output-on-failure -j"$jobs" --timeout 900)

echo "== threaded tests under ThreadSanitizer"
bash scripts/run-threaded-tests.sh build/tsan

echo "== benchmarks (short)"
# The slowest short benchmark takes about two and a half minutes on a busy machine.
for bench in build/release/bench/*_bench; do
  [ -x "$bench" ] || continue
  case "$(basename "$bench")" in toolkit_bench | startup_bench | idle_window_bench) continue ;; esac  # need a window: below and in tests.d
  bash scripts/with-time-limit.sh 600 "$bench" --benchmark_min_time=0.05
done
"${xvfb[@]}" bash scripts/with-time-limit.sh 300 build/release/bench/toolkit_bench --short
startup=$(mktemp -d)
mkdir -p "$startup/photos" "$startup/appdata"
for i in $(seq 1 5000); do printf 'p%s' "$i" > "$startup/photos/IMG_$i.jpg"; done
"${xvfb[@]}" bash scripts/with-time-limit.sh 120 build/release/bench/startup_bench "$startup/photos" \
  "$startup/appdata"
rm -rf "$startup"

for extra in scripts/tests.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done
echo "== all tests passed"
