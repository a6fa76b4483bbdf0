#!/usr/bin/env bash
# Runs a command in the current X display with one openbox that lives as long as the command,
# so that the window tests share it instead of each starting and stopping one.
set -euo pipefail
source "$(dirname "$0")/lib/window-session.sh"
start_work_folder
start_window_manager
"$@"
