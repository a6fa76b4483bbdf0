#!/usr/bin/env bash
# scripts/with-time-limit.sh, which bounds every program a CI script starts: stand-ins that never
# end (one of them deaf to SIGTERM) are stopped and named; any other end keeps its own status;
# a signal sent to the script stops the command at once and ends the script by that signal; and
# nothing the command started is left running after any of these ends.
# Usage: time_limit_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
# Whether PID is a process of this test (the script or a stand-in) that can still run.
ours() {
  local state
  state=$(ps -o stat= -p "$1") && [[ $state != Z* ]] &&
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF "$work/"
}
cleanup() {
  local pid
  for pid in $(cat "$work"/*.pids 2>/dev/null); do
    ! ours "$pid" || kill -KILL "$pid"
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cat >"$work/never_ends" <<'STAND_IN'
#!/usr/bin/env bash
while :; do sleep 1; done
STAND_IN
cat >"$work/deaf_to_term" <<'STAND_IN'
#!/usr/bin/env bash
trap '' TERM
while :; do sleep 1; done
STAND_IN
cat >"$work/fails" <<'STAND_IN'
#!/usr/bin/env bash
exit 3
STAND_IN
# The script's own status for a stop, but given by the program well within its limit.
cat >"$work/exits_124" <<'STAND_IN'
#!/usr/bin/env bash
exit 124
STAND_IN
# Ends at once, leaving a child deaf to SIGTERM behind.
cat >"$work/leaves_child" <<'STAND_IN'
#!/usr/bin/env bash
trap '' TERM
exec -a "$0-child" sleep 600 &
echo $! >>"$0.pids"
exit 3
STAND_IN
# Deaf to SIGTERM, and so are its child and grandchild (an ignored signal stays ignored); each has
# the stand-in's path in its command line and its pid in family.pids.
cat >"$work/family" <<'STAND_IN'
#!/usr/bin/env bash
trap '' TERM
echo $$ >>"$0.pids"
(
  exec -a "$0-grandchild" sleep 600 &
  echo "$BASHPID $!" >>"$0.pids"
  : >"$0.ready"
  exec -a "$0-child" sleep 600
) &
while :; do sleep 1; done
STAND_IN
chmod +x "$work"/never_ends "$work"/deaf_to_term "$work"/fails "$work"/exits_124 "$work"/leaves_child \
  "$work"/family
unset QUILLMAR_TIME_LIMIT

# limit|program|exit status|stderr ("" for none)
cases=(
  "1|$work/never_ends|124|never_ends did not end after 1 s"
  "1|$work/deaf_to_term|124|deaf_to_term did not end after 1 s"
  "1|$work/family|124|family did not end after 1 s"
  "5|$work/fails|3|"
  "5|$work/leaves_child|3|"
  "5|$work/exits_124|124|"
  "1.5|$work/fails|2|the limit must be a whole number of seconds above 0, not '1.5'"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r limit program expected text <<<"$entry"
  start=$SECONDS
  status=0
  bash "$repo/scripts/with-time-limit.sh" "$limit" "$program" 2>"$work/stderr" || status=$?
  [ "$status" = "$expected" ] || fail "$(basename "$program") under $limit s ended with $status, expected $expected"
  if [ -n "$text" ]; then
    grep -qF -- "$text" "$work/stderr" || fail "$(basename "$program") wrote '$(cat "$work/stderr")', expected '$text'"
  else
    [ ! -s "$work/stderr" ] || fail "$(basename "$program") wrote '$(cat "$work/stderr")'"
  fi
  # SIGKILL follows 5 s after SIGTERM; a stand-in's own children go with it.
  [ $((SECONDS - start)) -le 10 ] || fail "$(basename "$program") was not stopped in time"
  ! pgrep -f "$program" >/dev/null || fail "$(basename "$program") or a process it started is still running"
done

# Signals sent to the script while its command runs far from its limit: to the script alone (a
# kill), or to its process group, as Ctrl+C in a terminal sends SIGINT to the foreground group.
# target|signal|exit status
signals=(
  "script|INT|130"
  "script|TERM|143"
  "script|HUP|129"
  "group|INT|130"
)
for entry in "${signals[@]}"; do
  IFS='|' read -r target signal expected <<<"$entry"
  rm -f "$work/family.ready" "$work/family.pids"
  # Job control keeps SIGINT at its default for the script, as in a terminal's foreground, and
  # gives it a group of its own to send the signal to.
  set -m
  bash "$repo/scripts/with-time-limit.sh" 600 "$work/family" 2>"$work/stderr" &
  script=$!
  set +m
  echo "$script" >>"$work/script.pids"
  for ((tenths = 0; tenths < 200; tenths++)); do
    [ ! -e "$work/family.ready" ] || break
    sleep 0.1
  done
  [ -e "$work/family.ready" ] || fail "the family stand-in did not start"
  if [ "$target" = group ]; then kill -"$signal" -- "-$script"; else kill -"$signal" "$script"; fi
  start=$SECONDS
  sleep 15 &
  timer=$!
  ended=
  status=0
  wait -n -p ended "$script" "$timer" 2>/dev/null || status=$?
  [ "$ended" = "$script" ] || fail "SIG$signal to the $target: the script did not end within 15 s"
  kill "$timer"
  # SIGKILL follows 5 s after the signal for what ignores it.
  [ $((SECONDS - start)) -le 10 ] || fail "SIG$signal to the $target: the script ended $((SECONDS - start)) s later"
  [ "$status" = "$expected" ] || fail "SIG$signal to the $target: the script ended with $status, expected $expected"
  [ ! -s "$work/stderr" ] || fail "SIG$signal to the $target: the script wrote '$(cat "$work/stderr")'"
  for pid in $(cat "$work/family.pids"); do
    ! ours "$pid" || fail "SIG$signal to the $target: $(tr '\0' ' ' <"/proc/$pid/cmdline") is still running"
  done
done

# The tests' override shortens every limit.
status=0
QUILLMAR_TIME_LIMIT=1 bash "$repo/scripts/with-time-limit.sh" 600 "$work/never_ends" 2>"$work/stderr" || status=$?
[ "$status" = 124 ] && grep -qF "never_ends did not end after 1 s" "$work/stderr" ||
  fail "QUILLMAR_TIME_LIMIT did not replace the limit: $status, $(cat "$work/stderr")"
echo "time limit test passed"
