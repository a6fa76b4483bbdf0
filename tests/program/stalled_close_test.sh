#!/usr/bin/env bash
# The photos on a card whose file system stops answering while a keep is in hand (the card's FUSE
# daemon stopped, as a reader that no longer answers). Closing the window, or the display's end,
# ends the program within the bound of a signal's end: 10 s, then the photo in hand waited for
# 5 s at most. stderr says so, the status is 1, and settings.json is as it was, with no temporary
# file beside it. A card that answers again within the 10 s lets the end go on as ever: the photo
# kept, the settings saved, status 0. At the start, a settings temporary file that an ended run
# left is removed, and a running process's stays.
# Needs root, /dev/fuse, a loop device and exfat-fuse; says it did not run (77) without them.
# Usage: stalled_close_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "stalled close"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "mounting a card image needs root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null || skip "no exfat-fuse or exfatprogs"

forced_message="The program did not end within 10000 ms of being asked to; it ends now"
card=$work/card
loop=
daemon=

# Whatever a run left: the daemon answers again, the program is gone, the card unmounted and
# its loop device detached; then the work folder goes.
release_card() {
  [ -z "$daemon" ] || kill -CONT "$daemon" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  if mountpoint -q "$card"; then umount "$card" 2>/dev/null || umount -l "$card"; fi
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  stop_work_folder
}
trap release_card EXIT

truncate -s 64M "$work/card.img"
mkfs.exfat "$work/card.img" >/dev/null
loop=$(losetup --find --show "$work/card.img" 2>/dev/null) || skip "no loop device"
mkdir "$card"
mount.exfat-fuse "$loop" "$card" >/dev/null 2>&1 || skip "exfat-fuse cannot mount $loop"
# The daemon of this mount alone: its loop device and mount point are the test's own.
daemon=$(pgrep -fx "mount.exfat-fuse $loop $card") || fail "no exfat-fuse daemon for $card"

# The program, on display $1 with application folder $2, on the folder $3; $app, $window.
launch() {
  DISPLAY=$1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" LOCALAPPDATA=$2 "$binary" "$3" \
    >"$work/stdout" 2>"$work/stderr" &
  app=$!
  pids+=($app)
  window=$(DISPLAY=$1 timeout 20 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmar$' | head -n 1) ||
    fail "no window on $1: $(cat "$work/stderr")"
  DISPLAY=$1 xdotool windowactivate --sync "$window"
  DISPLAY=$1 pointer_off_window
}

# A folder of four photos on the card and an application folder whose settings file names
# nothing else; $photos, $data.
prepare() {
  photos=$card/$1
  data=$work/data-$1
  bash "$here/../../scripts/make-photo-folder.sh" "$photos" 4 900x600
  mkdir -p "$data/Quillmar"
  printf '{\n  "thumbnail_size": 230.0\n}' >"$data/Quillmar/settings.json"
}

# The engine's decision in the program's file: "START SIZE" lines (hexadecimal), its cold part too.
decision_code=$(nm -C --defined-only -S "$binary" | awk '$4 ~ /^engine::Engine::decide/ { print $1, $2 }')
[ -n "$decision_code" ] || fail "no engine::Engine::decide in $binary"

# True when a thread of the program waits for the card from inside the engine's decision: the
# keep's own look at its files or its move. A thumbnail loader or the exact-copy check waits for
# the card too, and may do so first. The thread's stack, from its stack pointer up, holds a return
# address into the decision's code.
keep_waits_for_card() {
  python3 - "$app" "$binary" "$decision_code" <<'PY'
import glob, os, sys

pid, binary = sys.argv[1], os.path.realpath(sys.argv[2])
code = [(int(start, 16), int(size, 16)) for start, size in (line.split() for line in sys.argv[3].splitlines())]
maps = [line.split() for line in open(f"/proc/{pid}/maps")]
with open(binary, "rb") as elf:
    position_independent = elf.read(18)[16] == 3  # e_type ET_DYN
base = 0
if position_independent:
    base = min(int(m[0].split("-")[0], 16) for m in maps if len(m) == 6 and m[5] == binary and int(m[2], 16) == 0)
code = [(base + start, base + start + size) for start, size in code]
with open(f"/proc/{pid}/mem", "rb", buffering=0) as memory:
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            if open(f"{task}/wchan").read().strip() != "request_wait_answer":
                continue
            fields = open(f"{task}/syscall").read().split()
        except OSError:
            continue
        if len(fields) < 3:  # running, or not in a call
            continue
        sp = int(fields[-2], 16)
        ends = [int(m[0].split("-")[1], 16) for m in maps if int(m[0].split("-")[0], 16) <= sp < int(m[0].split("-")[1], 16)]
        if not ends:
            continue
        memory.seek(sp)
        stack = memory.read(min(ends[0] - sp, 16 << 20))
        for offset in range(0, len(stack) - 7, 8):
            word = int.from_bytes(stack[offset:offset + 8], "little")
            if any(start <= word < end for start, end in code):
                sys.exit(0)
sys.exit(1)
PY
}

# Keeps the first photo while the card answers, once the window shows the folder's tiles (keys
# are dropped until the folder is listed); once the window shows the keep's answer with the
# capture records' aspects and every picture, all the start reads from the card is read: stops
# the card and keeps the next photo, whose move then waits for the card.
keep_while_stalled() {
  local display=$1 shot=$work/stalled.png
  wait_until "DISPLAY=$display import -window $window '$shot' 2>/dev/null && shows_tiles '$shot'" 60 ||
    fail "the window never showed the folder's tiles"
  DISPLAY=$display xdotool key --clearmodifiers Up
  wait_for '[ "$(kept)" = 1 ]' || fail "the up arrow kept $(kept) photos"
  wait_until "DISPLAY=$display import -window $window '$shot' 2>/dev/null && [ \"\$(first_row_tiles '$shot' | wc -l)\" = 3 ] &&
    mixed_tiles '$shot' && pictures_drawn '$shot'" 60 ||
    fail "the window never showed the three photos left with their aspects and pictures: $(first_row_tiles "$shot" | tr '\n' ' ')"
  kill -STOP "$daemon"
  # No look at the card now: it would wait as the program does. A key pressed before the first
  # keep's answer has come is dropped, so the key is pressed again until the keep waits; once it
  # waits, every further press is dropped as well, as a step is in hand.
  for _ in $(seq 10); do
    DISPLAY=$display xdotool key --clearmodifiers Up
    wait_for keep_waits_for_card 3 && return 0
  done
  fail "the keep never waited for the card"
}

# Waits up to $1 s for the program's end; $status, $took (tenths of a second from $started).
await_end() {
  wait_for '! kill -0 "$app" 2>/dev/null' "$1" || { hang_report "$app" >&2; fail "still running $1 s after the end"; }
  took=$((($(date +%s%N) - started) / 100000000))
  status=0
  wait "$app" || status=$?
}

# The settings file and any file beside it named like one of its temporary files.
settings_files() { (cd "$data/Quillmar" && ls -A | grep '^settings' || true); }

# The card answers again; none of the four photos is lost: each lies in the folder or in keep/.
check_photos() {
  kill -CONT "$daemon"
  local here_now kept_now
  here_now=$(find "$photos" -maxdepth 1 -type f | wc -l)
  kept_now=$(kept)
  [ $((here_now + kept_now)) = 4 ] || fail "$1: photos lost: $here_now in the folder, $kept_now kept"
}

# The end of a run whose card never answered in time, begun by $2 after the stalled keep.
check_forced() {
  local label=$1
  [ "$status" = 1 ] || fail "$label: the program ended with $status: $(cat "$work/stderr")"
  [ "$took" -ge 95 ] && [ "$took" -le 165 ] || fail "$label: the program ended $took tenths of a second after"
  grep -qxF "$forced_message" "$work/stderr" || fail "$label: stderr: $(cat "$work/stderr")"
  [ "$(cat "$data/Quillmar/settings.json")" = "$(printf '{\n  "thumbnail_size": 230.0\n}')" ] ||
    fail "$label: the forced end wrote settings.json: $(cat "$data/Quillmar/settings.json")"
  [ "$(settings_files)" = settings.json ] || fail "$label: the application folder holds $(settings_files)"
  check_photos "$label"
  echo "$label: ended with status 1 after $took tenths of a second"
}

# The window closed by its window manager (Alt+F4) with the keep stuck.
prepare close
launch "$DISPLAY" "$data" "$photos"
keep_while_stalled "$DISPLAY"
started=$(date +%s%N)
xdotool key --clearmodifiers alt+F4
await_end 25
check_forced "window closed"

# The display's end with the keep stuck, on an X server of the test's own.
prepare display
start_own_display "$work"
server=$own_server
display=$own_display
launch "$display" "$data" "$photos"
keep_while_stalled "$display"
started=$(date +%s%N)
kill -TERM "$server"
await_end 25
grep -qF "The display connection was lost: display $display" "$work/stderr" ||
  fail "no word of the lost display: $(cat "$work/stderr")"
check_forced "display gone"

# The card answers again 3 s after the close: the end goes on as ever. The application folder
# holds the temporary files of two saves that never ended: one of a run that is over, one whose
# writer (this script) still runs.
prepare answers
ended=$(sh -c 'echo $$')
printf '{}' >"$data/Quillmar/settings.$ended.tmp"
printf '{}' >"$data/Quillmar/settings.$$.tmp"
launch "$DISPLAY" "$data" "$photos"
[ "$(settings_files | tr '\n' ' ')" = "settings.$$.tmp settings.json " ] ||
  fail "the start left $(settings_files | tr '\n' ' ')"
keep_while_stalled "$DISPLAY"
started=$(date +%s%N)
xdotool key --clearmodifiers alt+F4
sleep 3
kill -CONT "$daemon"
await_end 10
[ "$status" = 0 ] || fail "the program ended with $status after the card answered: $(cat "$work/stderr")"
! grep -qF "$forced_message" "$work/stderr" || fail "an end in time was forced: $(cat "$work/stderr")"
[ "$(kept)" = 2 ] || fail "the stalled keep did not finish: $(kept) kept"
settings=$data/Quillmar/settings.json
python3 - "$settings" "$(realpath "$photos")" <<'PY' || fail "settings.json: $(cat "$settings")"
import json, sys
record = json.load(open(sys.argv[1]))
assert record["last_folder"] == sys.argv[2], record.get("last_folder")
assert record["thumbnail_size"] == 230.0, record["thumbnail_size"]
PY
rm "$data/Quillmar/settings.$$.tmp"
[ "$(settings_files)" = settings.json ] || fail "the save left $(settings_files)"
echo "card answering again: ended with status 0 after $took tenths of a second, the photo kept, the settings saved"
echo "stalled close test passed"
