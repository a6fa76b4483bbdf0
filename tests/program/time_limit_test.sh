#!/usr/bin/env bash
# scripts/with-time-limit.sh, which bounds every program a CI script starts: stand-ins that never
# end (one of them deaf to SIGTERM) are stopped and named; any other end keeps its own status.
# Usage: time_limit_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
# timeout's own status for a stop, but given by the program well within its limit.
cat >"$work/exits_124" <<'STAND_IN'
#!/usr/bin/env bash
exit 124
STAND_IN
chmod +x "$work"/never_ends "$work"/deaf_to_term "$work"/fails "$work"/exits_124
unset QUILLMAR_TIME_LIMIT

# limit|program|exit status|stderr ("" for none)
cases=(
  "1|$work/never_ends|124|never_ends did not end after 1 s"
  "1|$work/deaf_to_term|124|deaf_to_term did not end after 1 s"
  "5|$work/fails|3|"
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
  ! pgrep -f "$program" >/dev/null || fail "$(basename "$program") is still running"
done

# The tests' override shortens every limit.
status=0
QUILLMAR_TIME_LIMIT=1 bash "$repo/scripts/with-time-limit.sh" 600 "$work/never_ends" 2>"$work/stderr" || status=$?
[ "$status" = 124 ] && grep -qF "never_ends did not end after 1 s" "$work/stderr" ||
  fail "QUILLMAR_TIME_LIMIT did not replace the limit: $status, $(cat "$work/stderr")"
echo "time limit test passed"
