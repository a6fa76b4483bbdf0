#!/usr/bin/env bash
# Runs a command under a time limit, so that a hung program fails its CI step instead of holding
# CI until its overall limit:
#   with-time-limit.sh SECONDS COMMAND [ARGS...]
# A command still running after SECONDS gets SIGTERM, then SIGKILL 5 s later, and the run fails
# with "NAME did not end after SECONDS s" and exit status 124; otherwise the status is the
# command's own. QUILLMAR_TIME_LIMIT, when set, replaces every limit (the tests' stand-ins that
# never end use it to fail in seconds).
set -uo pipefail
seconds=${QUILLMAR_TIME_LIMIT:-$1}
shift
case $seconds in
  '' | *[!0-9]* | 0)
    echo "with-time-limit.sh: the limit must be a whole number of seconds above 0, not '$seconds'" >&2
    exit 2
    ;;
esac
name=$(basename "$1")
start=$SECONDS
status=0
timeout --kill-after=5 "$seconds" "$@" || status=$?
# 124 from timeout, or 137 when the command ignored SIGTERM; either can also be the command's
# own status (or a kill from elsewhere), which comes before the limit.
if { [ "$status" = 124 ] || [ "$status" = 137 ]; } && [ $((SECONDS - start)) -ge "$seconds" ]; then
  echo "$name did not end after $seconds s" >&2
  exit 124
fi
exit "$status"
