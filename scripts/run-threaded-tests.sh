#!/usr/bin/env bash
# Runs the tests named in tests/threaded-tests.txt (one gtest pattern a line) under
# ThreadSanitizer:
#   run-threaded-tests.sh [BUILD_FOLDER]   (default build/tsan)
# Configures and builds every unit test program there, runs each program that holds a listed
# test on the patterns it holds, and fails when a pattern matches no test of any program, so
# that the list cannot go stale. Every program runs under a time limit (with-time-limit.sh).
# The programs come from the list the build writes (unit-test-programs.txt), so any CMake
# generator will do. Without an X display the script runs itself under Xvfb: some listed tests
# wait on an X connection.
set -euo pipefail
here=$(dirname "$0")
source "$here/lib/window-session.sh"
run_under_xvfb "$@"
cd "$here/.."

build=${1:-build/tsan}
limit=scripts/with-time-limit.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=thread -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
# One unit test program a line: its target, a tab, its file.
declare -A files
programs=()
while IFS=$'\t' read -r target file; do
  programs+=("$target")
  files[$target]=$file
done <"$build/unit-test-programs.txt"
[ "${#programs[@]}" -gt 0 ] || { echo "no test programs in $build" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${programs[@]}"

mapfile -t patterns < <(grep -v '^[[:space:]]*$' tests/threaded-tests.txt)
declare -A filters
stale=0
for pattern in "${patterns[@]}"; do
  found=
  for program in "${programs[@]}"; do
    # gtest's own matching: the program lists the tests the pattern selects.
    listed=$(bash "$limit" 120 "${files[$program]}" --gtest_list_tests --gtest_filter="$pattern")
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
  # Without atexit_sleep_ms=0 every exit waits a second for late reports, which the tests that
  # time a child's end would take for a slow end.
  TSAN_OPTIONS="halt_on_error=1 atexit_sleep_ms=0" bash "$limit" 900 "${files[$program]}" --gtest_filter="${filters[$program]}"
done
