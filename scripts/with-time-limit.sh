#!/usr/bin/env bash
# Runs a command under a time limit, so that a hung program fails its CI step instead of holding
# CI until its overall limit:
#   with-time-limit.sh SECONDS COMMAND [ARGS...]
# A command still running after SECONDS gets SIGTERM, then SIGKILL 5 s later, and the run fails
# with "NAME did not end after SECONDS s" and exit status 124; otherwise the status is the
# command's own. QUILLMAR_TIME_LIMIT, when set, replaces every limit (the tests' stand-ins that
# never end use it to fail in seconds).
# SIGINT, SIGTERM or SIGHUP sent to this script (Ctrl+C in its terminal) goes at once to the
# command and all it started, SIGKILL follows 5 s later for what is left, and the script then ends
# by that signal, so that a script running it stops too. After any other end, what the command
# started and left running gets SIGTERM, then SIGKILL 5 s later. The command runs in a process
# group of its own, in a terminal's background: it must not read the terminal.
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
grace_seconds=5

# Processes of the command's group that can still run (a zombie waits for a parent that may
# never reap it).
group_left() {
  kill -0 -- "-$group" 2>/dev/null && pgrep -g "$group" -r D,I,P,R,S,T,t,W >/dev/null
}

# Sends SIGNAL to the command's group, and SIGKILL to whatever of it is left after the grace.
stop_group() {
  group_left || return 0
  kill -"$1" -- "-$group" 2>/dev/null
  # A stopped process (one that read the terminal from the background) takes no other signal.
  kill -CONT -- "-$group" 2>/dev/null
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + grace_seconds * 1000000))
  while ((${EPOCHREALTIME//[!0-9]/} < deadline)); do
    group_left || return 0
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null
}

on_signal() {
  trap '' INT TERM HUP
  [ -z "$timer" ] || kill "$timer" 2>/dev/null
  [ -z "$group" ] || stop_group "$1"
  trap - "$1"
  kill -"$1" $$
}
group=
timer=
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP

# Job control gives the command a process group of its own, which is stopped as a whole, and
# leaves its SIGINT and SIGQUIT alone (without it a background command starts with both ignored).
set -m
"$@" &
group=$!
set +m
sleep "$seconds" &
timer=$!

ended=
wait -n -p ended "$group" "$timer" 2>/dev/null
status=$?
if [ "$ended" = "$timer" ]; then
  stop_group TERM
  echo "$name did not end after $seconds s" >&2
  exit 124
fi
kill "$timer" 2>/dev/null
stop_group TERM
exit "$status"
