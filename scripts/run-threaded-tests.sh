#!/usr/bin/env bash
# Runs the tests named in tests/threaded-tests.txt (one gtest pattern a line) under
# ThreadSanitizer:
#   run-threaded-tests.sh [BUILD_FOLDER]   (default build/tsan)
# Configures and builds every unit test program there, runs each program that holds a listed
# test on the patterns it holds, and fails when a pattern matches no test of any program, so
# that the list cannot go stale. Every program runs under a time limit (with-time-limit.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/tsan}
limit=scripts/with-time-limit.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=thread -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
# The unit test programs are the targets named *_tests.
mapfile -t programs < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([A-Za-z0-9_]*_tests\)$/\1/p')
[ "${#programs[@]}" -gt 0 ] || { echo "no test programs in $build" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${programs[@]}"

mapfile -t patterns < <(grep -v '^[[:space:]]*$' tests/threaded-tests.txt)
declare -A filters
stale=0
for pattern in "${patterns[@]}"; do
  found=
  for program in "${programs[@]}"; do
    # gtest's own matching: the program lists the tests the pattern selects.
    listed=$(bash "$limit" 120 "$build/tests/$program" --gtest_list_tests --gtest_filter="$pattern")
    if grep -q '^  ' <<<"$listed"; then
      filters[$program]+="${filters[$program]:+:}$pattern"
      found=1
    fi
  done
  if [ -z "$found" ]; then
    echo "tests/threaded-tests.txt: '$pattern' matches no test in ${programs[*]}" >&2
    stale=1
  fi
done
[ "$stale" = 0 ] || exit 1

for program in "${programs[@]}"; do
  [ -n "${filters[$program]:-}" ] || continue
  echo "== $program --gtest_filter=${filters[$program]}"
  TSAN_OPTIONS=halt_on_error=1 bash "$limit" 900 "$build/tests/$program" --gtest_filter="${filters[$program]}"
done
