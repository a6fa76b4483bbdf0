#!/usr/bin/env bash
# The CI window scripts judge how the program ended, not only the files it left: each runs on a
# copy of the scripts against a stand-in that leaves a complete result and then ends cleanly,
# crashes, or fails, and must pass only the clean end.
# Usage: window_scripts_test.sh   (under X, or it runs itself under Xvfb)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/scripts/lib/window-session.sh"
run_under_xvfb "$@"
start_work_folder
unset QUILLMAR_BUILD

# A tree of its own: the scripts find their program and write their artefacts beside themselves.
root=$work/root
mkdir -p "$root/build/release/program" "$root/build/release/bench" "$root/build/idle-bench-photos" \
  "$root/build/benchmark-photos"
cp -r "$repo/scripts" "$root/"
: >"$root/build/benchmark-photos/IMG_0040.jpg"
for n in $(seq 300); do : >"$root/build/idle-bench-photos/IMG_$n.jpg"; done

# How a stand-in ends, after its work, by $STAND_IN_END.
ending='
ulimit -c 0
case $STAND_IN_END in
  crash) kill -SEGV $$ ;;
  status) exit 3 ;;
esac'

cat >"$root/build/release/program/quillmar" <<STAND_IN
#!/usr/bin/env bash
# The benchmark run's report and verdict, in the form the script checks.
probe=\$3
printf '%s\n' 'Grid entries: 50000' 'Provisional catalog: 1.000 ms' 'First preview: 2.000 ms' \\
  'First viewport: 3.000 ms' 'Final metadata: 4.000 ms' 'List construction: 5.000 ms' \\
  'Rendered frame CPU p95: 6.000 ms' 'Frame interval p95: 7.000 ms' 'Preloaded next image: 8.000 ms' \\
  'Animations loaded: 0' 'Cache: runtime' >"\$probe/performance.txt"
cp "\$probe/performance.txt" "\$probe/PASS.txt"
$ending
STAND_IN

cat >"$root/build/release/bench/idle_window_bench" <<STAND_IN
#!/usr/bin/env bash
echo "idle window with 300 photos: 0.100 s of CPU over 20.000 s (300 textures): 0.50% of one core (goal: under 2%) met"
$ending
STAND_IN
chmod +x "$root/build/release/program/quillmar" "$root/build/release/bench/idle_window_bench"

for script in benchmark-run.sh idle-bench.sh; do
  for end in clean crash status; do
    status=0
    STAND_IN_END=$end bash "$root/scripts/tests.d/$script" >"$work/output" 2>&1 || status=$?
    if [ "$end" = clean ] && [ "$status" != 0 ]; then
      fail "$script failed on a stand-in that ended cleanly: $(cat "$work/output")"
    fi
    if [ "$end" != clean ] && [ "$status" = 0 ]; then
      fail "$script passed on a stand-in that ended by '$end': $(cat "$work/output")"
    fi
  done
done
echo "window scripts test passed"
