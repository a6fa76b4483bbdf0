#!/usr/bin/env bash
# The CI window scripts judge how the program ended, not only the files it left: each runs on a
# copy of the scripts against a stand-in that leaves a complete result and then ends cleanly,
# crashes, fails, or never ends, and must pass only the clean end. The benchmark run must leave a
# folder it is given as it was, and refuse one without photos.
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
  hang) while :; do sleep 1; done ;;
esac'

cat >"$root/build/release/program/quillmar" <<STAND_IN
#!/usr/bin/env bash
# The benchmark run's report and verdict, in the form the script checks, and the folder it got.
probe=\$3
printf '%s\n' "\$2" >"\$probe/folder.txt"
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

# A stand-in that never ends is stopped at the limit, which the tests shorten to 2 s.
for script in benchmark-run.sh:quillmar idle-bench.sh:idle_window_bench; do
  name=${script#*:} script=${script%:*}
  for end in clean crash status hang; do
    status=0
    QUILLMAR_TIME_LIMIT=2 STAND_IN_END=$end bash "$root/scripts/tests.d/$script" >"$work/output" 2>&1 || status=$?
    if [ "$end" = clean ] && [ "$status" != 0 ]; then
      fail "$script failed on a stand-in that ended cleanly: $(cat "$work/output")"
    fi
    if [ "$end" != clean ] && [ "$status" = 0 ]; then
      fail "$script passed on a stand-in that ended by '$end': $(cat "$work/output")"
    fi
    if [ "$end" = hang ] && ! grep -qF "$name did not end after 2 s" "$work/output"; then
      fail "$script did not say that $name hung: $(cat "$work/output")"
    fi
  done
done

# A build folder given as an absolute path is taken as it is; the default one is gone meanwhile.
mv "$root/build/release" "$work/other-build"
for script in benchmark-run.sh idle-bench.sh; do
  QUILLMAR_BUILD=$work/other-build STAND_IN_END=clean bash "$root/scripts/tests.d/$script" >"$work/output" 2>&1 ||
    fail "$script did not run the program of an absolute QUILLMAR_BUILD: $(cat "$work/output")"
done
mv "$work/other-build" "$root/build/release"

# Every file of a folder with its size, mode, time and content, to compare before and after.
folder_state() {
  (cd "$1" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -exec md5sum {} + | sort)
}

# A shoot of three photos and a note, named relative to where the script is started: the run
# must reach the program with that folder and leave every file as it was.
shoot=$work/shoot
mkdir -p "$shoot"
printf 'photo one' >"$shoot/IMG_0001.jpg"
printf 'photo two' >"$shoot/IMG_0002.JPG"
printf 'camera file' >"$shoot/IMG_0003.CR2"
printf 'keep the sunset ones\n' >"$shoot/notes.txt"
before=$(folder_state "$shoot")
(cd "$work" && STAND_IN_END=clean bash "$root/scripts/tests.d/benchmark-run.sh" shoot) >"$work/output" 2>&1 ||
  fail "benchmark-run.sh failed on a given folder: $(cat "$work/output")"
[ "$(folder_state "$shoot")" = "$before" ] || fail "benchmark-run.sh changed the given folder: $(ls -la "$shoot")"
[ "$(cat "$root/build/artifacts/benchmark/folder.txt")" = "$shoot" ] ||
  fail "the program was run on $(cat "$root/build/artifacts/benchmark/folder.txt"), not on $shoot"

# What is refused, with the message and nothing touched: no photo among the files that the
# program would list (a link to a photo and photos in a subfolder are not listed), not a folder.
mkdir -p "$work/no-photos/sub"
printf 'a note\n' >"$work/no-photos/notes.txt"
printf 'photo' >"$work/no-photos/sub/IMG_0001.jpg"
ln -s "$shoot/IMG_0001.jpg" "$work/no-photos/link.jpg"
refusals=(
  "$work/no-photos|holds no photos"
  "$shoot/notes.txt|is not a folder"
  "$work/missing|is not a folder"
)
# Everything under $work but the script's own output.
work_state() { find "$work" -path "$work/output" -prune -o -printf '%p %y %s %m %T@\n' | sort; }
for refusal in "${refusals[@]}"; do
  folder=${refusal%%|*} text=${refusal#*|}
  before=$(work_state)
  status=0
  STAND_IN_END=clean bash "$root/scripts/tests.d/benchmark-run.sh" "$folder" >"$work/output" 2>&1 || status=$?
  [ "$status" != 0 ] || fail "benchmark-run.sh ran on $folder: $(cat "$work/output")"
  grep -qF "benchmark run: $folder $text" "$work/output" ||
    fail "benchmark-run.sh on $folder wrote '$(cat "$work/output")', expected '$text'"
  [ "$(work_state)" = "$before" ] || fail "benchmark-run.sh on $folder changed files"
done
echo "window scripts test passed"
