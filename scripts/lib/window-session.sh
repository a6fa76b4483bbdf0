# Sourced by the scripts that run the real program in a window. Each piece is a function, so a
# script takes only what it needs:
#   xvfb_command          $xvfb: the xvfb-run command line of a display whose screen is
#                         $QUILLMAR_SCREEN (WxHxDEPTH, default 1920x1080x24)
#   run_under_xvfb "$@"   re-runs the calling script under Xvfb when there is no display
#   program_binary        builds the program when missing; prints its absolute path
#                         ($QUILLMAR_BUILD, absolute or from the repository, default build/release)
#   start_work_folder     $work: a fresh folder; at exit every pid in $pids is ended, $work removed
#   start_window_manager  openbox in the background unless one runs (maximise and full screen need one)
#   start_window_test WHAT
#                         for a test of the window: ends the script when there is no display, else
#                         start_work_folder, start_window_manager and $shots, the folder of its
#                         screenshots ($QUILLMAR_SCREENSHOTS when set, so that they stay)
#   fetch_samples         $samples: the real sample files
#   start_program BINARY ARGS...
#                         the program with $work/data as its application folder, output in
#                         $work/stdout and $work/stderr; $app: its pid, $window: its activated window
#   close_window [KEYS...]
#                         presses KEYS (default alt+F4) and waits for the program to end with
#   press_until_ended PID WINDOW KEYS...
#                         presses KEYS, and again while WINDOW is still shown, until PID ends
#                         (a minute at most); false when it does not
#                         exit status 0
#   fail TEXT             ends the script with a message
#   hang_report PID       prints where every thread of a running program is, for a failure message
#   wait_for CONDITION [SECONDS]
#                         polls a shell condition for up to SECONDS (default ten)
#   wait_until CONDITION SECONDS
#                         the same, for SECONDS by the clock: wait_for counts polls, and a
#                         condition that shoots the window makes each poll take long
#   dated_photo BASE NAME PHOTOS MINUTES
#                         a copy of the JPEG BASE without EXIF (its capture time is its last-write
#                         time), its own by its bytes, modified MINUTES before a fixed time
#   hold_share FAULT_FS BACKING PATH
#                         BACKING served at $share_mount through the test's FUSE pass-through
#                         (FAULT_FS), every open of BACKING/PATH waiting until let_held_go: what
#                         needs that file comes when the test chooses. Ends the script with 77
#                         without root, /dev/fuse, fusermount3 or the pass-through. At exit the
#                         hold goes, then the programs, then the mount
#   let_held_go           the held opens go on
#   outline_box PNG       the box (WxH+X+Y) of the selected tile's outline in PNG, or "none"
#   notice_pixels PNG     how many pixels of the failure notice's red the bottom fifth of PNG has
#   colour_pixels PNG COLOUR [ARGS...]
#                         how many pixels of PNG have about COLOUR; ARGS (a crop) apply first
#   colour_box PNG COLOUR [ARGS...]
#                         the box (WxH+X+Y) of those pixels, or "none" for fewer than 200
#   save_window_settings [X Y [W H]]
#                         a settings file whose window, at X Y (default 100 100), is W x H
#                         (default 1000 x 700)
#   kept                  how many files $photos/keep holds
#   first_row_tiles PNG   the tiles of the grid's first row in the window screenshot PNG,
#                         "WIDTH+LEFT" each on one line; empty before the folder is listed
#   shows_tiles PNG       true when PNG shows the grid's tiles: the folder is listed, and the
#                         program takes keys from then on
#   mixed_tiles PNG       true when the first row holds tiles of two shapes, the widest more
#                         than twice the narrowest: the capture records, which bring the
#                         aspects, are in (before them every tile is 3:2)
#   pictures_drawn PNG    true when no tile of the first row lacks its picture
#   tile_buttons_shown PNG
#                         true when a tile of the grid in PNG shows the buttons it shows under
#                         the pointer
#   viewer_drawn PNG      true when PNG shows the full-screen viewer drawn at the screen's size
#   drawn_at_size PNG     true when the window screenshot PNG shows a frame drawn at the window's
#                         present size
#   key_when_listed KEY CONDITION
#                         once the window shows the folder's tiles, presses KEY once and waits
#                         for CONDITION
#   screen_size           "W H" of the display's screen
#   window_geometry       "W H X Y" of $window on the screen
#   pointer_off_window    the pointer on the screen but off $window: no tile shows its buttons
#   viewer_fit W H        "w h": a W x H picture fitted to the full-screen viewer
#
# The program's colours the tests look for, as ui/palette.h has them (program.palette checks that
# they stay equal).
palette_accent='#58a6ff'       # the selected tile's outline
palette_text='#e6edf3'         # text, and the icons of a tile's buttons
palette_widget_fill='#1c232c'  # buttons, the notice's Dismiss
palette_reject='#f85149'       # the failure notice
palette_weak_text='#8b98a5'    # a tile's "Loading…" and "Preview unavailable"
palette_background_dark='#161b22'  # a tile without its picture
# One tolerance for every colour a screenshot is searched for: JPEG moves a photo's flat colour
# by a level or two (1% takes it), while the widget fill and the background around it lie 3% apart.
colour_fuzz=2%

xvfb_command() {
  # -noreset: without it Xvfb resets when its last client leaves, and a window opened at that
  # moment fails with "Failed to open display".
  xvfb=(xvfb-run -a -s "-screen 0 ${QUILLMAR_SCREEN:-1920x1080x24} -noreset")
}

run_under_xvfb() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb_command
    exec "${xvfb[@]}" bash "$0" "$@"
  fi
}

program_binary() {
  local build=${QUILLMAR_BUILD:-build/release}
  if [ ! -x "$build/program/quillmar" ]; then
    # Inside $(...) errexit does not hold: a failed build must fail the call itself.
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
    cmake --build "$build" -j"$(nproc)" --target quillmar >&2 || return 1
  fi
  case $build in
    /*) echo "$build/program/quillmar" ;;
    *) echo "$PWD/$build/program/quillmar" ;;
  esac
}

start_work_folder() {
  work=$(mktemp -d)
  pids=()
  own_window_manager=
  share_mount=
  trap stop_work_folder EXIT
}

stop_work_folder() {
  # A program waiting on the held file can end only once it goes on.
  [ -z "$share_mount" ] || let_held_go
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$share_mount" ] && mountpoint -q "$share_mount"; then
    fusermount3 -u "$share_mount" 2>/dev/null || fusermount3 -u -z "$share_mount" || true
  fi
  # openbox leaves its check window's id on the root when it stops, and the windowing library
  # aborts on that stale id when the next window of the display opens.
  [ -z "$own_window_manager" ] || xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null || true
  rm -rf "$work"
}

# True when the root names a check window that still exists.
window_manager_running() {
  local id
  id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
  [ -n "$id" ] && xprop -id "$id" >/dev/null 2>&1
}

# A display shared by several tests keeps the one window manager that runs there.
start_window_manager() {
  window_manager_running && return 0
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  own_window_manager=1
  for _ in $(seq 100); do
    window_manager_running && return 0
    sleep 0.05
  done
}

# An X server and window manager of the caller's own, for a test that ends the display: sets
# `own_server` (its pid) and `own_display`, and adds both to `pids`; $1 is a folder for its files.
start_own_display() {
  local dir=$1
  Xvfb -displayfd 1 -screen 0 "${QUILLMAR_SCREEN:-1920x1080x24}" -noreset -nolisten tcp >"$dir/display" \
    2>"$dir/xvfb.log" &
  own_server=$!
  pids+=($own_server)
  wait_for "[ -s '$dir/display' ]" 10 || fail "no Xvfb of our own: $(cat "$dir/xvfb.log")"
  own_display=:$(head -n 1 "$dir/display")
  DISPLAY=$own_display openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  wait_for "DISPLAY=$own_display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" 10 ||
    fail "no window manager on $own_display"
}

start_window_test() {
  [ -n "${DISPLAY:-}" ] || { echo "no X display: $1 checks skipped"; exit 0; }
  start_work_folder
  start_window_manager
  shots=${QUILLMAR_SCREENSHOTS:-$work/shots}
  mkdir -p "$shots"
}

fetch_samples() {
  samples=${TMPDIR:-/tmp}/quillmar-test-samples
  bash "$(dirname "${BASH_SOURCE[0]}")/../../tests/app/fetch_samples.sh" "$samples"
}

start_program() {
  local binary=$1
  shift
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" LOCALAPPDATA="$work/data" "$binary" "$@" \
    >"$work/stdout" 2>"$work/stderr" &
  app=$!
  pids+=($app)
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" --name '^Quillmar$' | head -n 1) ||
    fail "no window for quillmar $*"
  xdotool windowactivate --sync "$window"
}

close_window() {
  [ "$#" != 0 ] || set -- alt+F4
  press_until_ended "$app" "$window" "$@" || fail "the window did not close: $(hang_report "$app")"
  local status=0
  wait "$app" || status=$?
  [ "$status" = 0 ] || fail "quillmar ended with $status: $(cat "$work/stderr")"
}

press_until_ended() {
  local pid=$1 shown=$2 tries
  shift 2
  xdotool key --clearmodifiers "$@"
  # A bound for a hang only: a loaded machine may take its time to end the program. A key that
  # the window manager did not take is pressed again while the window is still there.
  for tries in 1 2 3 4 5 6; do
    ! wait_for "! kill -0 $pid 2>/dev/null" 10 || return 0
    if xwininfo -id "$shown" 2>/dev/null | grep -q IsViewable; then xdotool key --clearmodifiers "$@"; fi
  done
  return 1
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

hang_report() {
  if command -v gdb >/dev/null 2>&1; then
    timeout 60 gdb -p "$1" -batch -ex 'thread apply all bt 20' 2>&1 | grep -v '^\[New Thread\|^\[Thread debugging' || true
  fi
  echo "stderr of the program: $(cat "$work/stderr" 2>/dev/null)"
}

wait_for() {
  for _ in $(seq $((${2:-10} * 10))); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

wait_until() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

dated_photo() {
  local base=$1 name=$2 photos=$3 minutes=$4
  # The name after the end of the picture makes each file its own: no photo is an exact copy.
  { cat "$base"; printf '%s' "$name"; } >"$photos/$name"
  touch -d "@$((1700000000 - minutes * 60))" "$photos/$name"
}

hold_share() {
  local fault_fs=$1 backing=$2 held=$3
  [ -n "$fault_fs" ] && [ -x "$fault_fs" ] || { echo "skipped: no FUSE pass-through (it is built only with libfuse3)"; exit 77; }
  [ "$(id -u)" = 0 ] || { echo "skipped: mounting the FUSE pass-through needs root"; exit 77; }
  [ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
  command -v fusermount3 >/dev/null || { echo "skipped: no fusermount3"; exit 77; }
  held_flag=$backing.hold
  share_mount=$work/share-mount
  mkdir -p "$share_mount"
  "$fault_fs" "pass,hold=$held" "$backing" "$share_mount" || fail "the pass-through did not mount"
  mountpoint -q "$share_mount" && [ -e "$held_flag" ] || fail "$share_mount is not mounted with its hold"
}

let_held_go() { rm -f "$held_flag"; }

colour_pixels() {
  local found
  found=$(colour_count "$@")
  echo "${found%% *}"
}

colour_box() {
  local found
  found=$(colour_count "$@")
  if [ "${found%% *}" -lt 200 ]; then echo none; else echo "${found#* }"; fi
}

# "N WxH+X+Y": how many pixels have about the colour, and their box.
colour_count() {
  local png=$1 colour=$2
  shift 2
  convert "$png" "$@" -precision 16 -fuzz "$colour_fuzz" -fill black +opaque "$colour" -fill white -opaque "$colour" \
    -format '%[fx:int(mean*w*h+0.5)] %@' info: 2>/dev/null || echo "0 none"
}

# The tiles' pictures are grey: fewer than 200 pixels of the colour are no outline.
outline_box() { colour_box "$1" "$palette_accent"; }

# Whether the outlined tile of screenshot $1 is the one whose picture has the colour $2. Below the
# top bar only: its slider has the outline's colour. The outline is drawn on the picture's edge:
# their middles meet. Needs $work for a scratch file.
outlined_tile_shows() {
  local outline picture ow oh ox oy pw ph px py
  convert "$1" -chop 0x44 "$work/grid.png" || return 1
  outline=$(outline_box "$work/grid.png")
  picture=$(colour_box "$work/grid.png" "$2")
  [ "$outline" != none ] && [ "$picture" != none ] || return 1
  read -r ow oh ox oy <<<"$(echo "$outline" | tr 'x+' '  ')"
  read -r pw ph px py <<<"$(echo "$picture" | tr 'x+' '  ')"
  ((2 * ox + ow - 2 * px - pw <= 8 && 2 * px + pw - 2 * ox - ow <= 8)) &&
    ((2 * oy + oh - 2 * py - ph <= 8 && 2 * py + ph - 2 * oy - oh <= 8))
}

notice_pixels() { colour_pixels "$1" "$palette_reject" -gravity south -crop 100%x20%+0+0 +repage; }

# Shoots the window into $1 until its notice shows red or 10 s have passed; prints the red pixels
# of the last shot.
await_notice() {
  local red=0
  for _ in $(seq 50); do
    sleep 0.2
    import -window "$window" "$1" 2>/dev/null || continue
    red=$(notice_pixels "$1")
    [ "$red" -lt 200 ] || break
  done
  echo "$red"
}

save_window_settings() {
  mkdir -p "$work/data/Quillmar"
  cat >"$work/data/Quillmar/settings.json" <<JSON
{
  "window": {"position_pixels": [${1:-100}.0, ${2:-100}.0], "size": [${3:-1000}.0, ${4:-700}.0], "maximized": false}
}
JSON
}

kept() { find "$photos/keep" -maxdepth 1 -type f 2>/dev/null | wc -l || true; }

# Along the line 100 pixels down, through the row right below the top bar (about 45 pixels), left
# of the scroll bar: a tile, with or without its picture, is lighter than the grid's background.
first_row_tiles() {
  convert "$1" -gravity east -chop 30x0 +gravity -crop x1+0+100 +repage -colorspace gray -threshold 8.5% -depth 8 \
    txt:- 2>/dev/null | awk -F'[,:]' '/^#/ { next } { white = ($0 ~ /#FFFFFF/) }
      white && !last { start = $1 } !white && last { print $1 - start "+" start } { last = white }
      END { if (last) print NR - start "+" start }'
}

shows_tiles() { [ -n "$(first_row_tiles "$1")" ]; }

mixed_tiles() {
  first_row_tiles "$1" | awk -F+ 'NR == 1 || $1 < least { least = $1 } $1 > most { most = $1 } END { exit !(NR > 1 && most > 2 * least) }'
}

# A tile waiting for its picture shows its own background (a "Loading..." tile is about 10000
# pixels of it); a picture's rounded corners leave a few pixels each.
pictures_drawn() {
  [ "$(colour_pixels "$1" "$palette_background_dark" -gravity east -chop 30x0 +gravity -crop x120+0+50 +repage)" -lt 500 ]
}

# The buttons' icons are in the text's colour, which no tile's picture here has. Below the top bar.
tile_buttons_shown() { [ "$(colour_pixels "$1" "$palette_text" -crop +0+45 +repage)" -ge 40 ]; }

# Its photo reaches the foot of the screen, where the window before its full screen held nothing.
viewer_drawn() {
  local width height
  read -r width height <<<"$(screen_size)"
  [ "$(identify -format '%wx%h' "$1" 2>/dev/null)" = "${width}x$height" ] &&
    [ "$(convert "$1" -crop "1x1+$((width / 2))+$((height - 30))" -format '%[fx:int(255*(r+g+b))]' info:)" -gt 150 ]
}

# The top bar's last button lies at the window's top right corner; a frame of another size leaves
# that corner empty.
drawn_at_size() {
  [ "$(convert "$1" -gravity northeast -crop 48x44+0+0 +repage -colorspace gray -threshold 50% \
    -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null)" -ge 40 ]
}

key_when_listed() {
  wait_until 'import -window "$window" "$work/listing.png" 2>/dev/null && shows_tiles "$work/listing.png"' 60 ||
    fail "the window never showed the folder's tiles (see $work/listing.png)"
  xdotool key --clearmodifiers "$1"
  wait_for "$2"
}

screen_size() {
  local width height
  read -r width height < <(xdotool getdisplaygeometry)
  echo "$width $height"
}

window_geometry() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "$WIDTH $HEIGHT $X $Y"
}

# The first corner of the screen that the window leaves free.
pointer_off_window() {
  local screen_width screen_height width height x y corner
  read -r screen_width screen_height <<<"$(screen_size)"
  read -r width height x y <<<"$(window_geometry)"
  for corner in "$((screen_width - 1)) $((screen_height - 1))" "0 $((screen_height - 1))" \
    "$((screen_width - 1)) 0" "0 0"; do
    set -- $corner
    if [ "$1" -lt "$x" ] || [ "$1" -ge $((x + width)) ] || [ "$2" -lt "$y" ] || [ "$2" -ge $((y + height)) ]; then
      xdotool mousemove "$1" "$2"
      return 0
    fi
  done
  fail "the window covers the whole screen: no place off it for the pointer"
}

# The viewer shows its photo in the screen below the top bar (about 50 pixels).
viewer_fit() {
  local screen_width screen_height
  read -r screen_width screen_height <<<"$(screen_size)"
  awk -v w="$1" -v h="$2" -v sw="$screen_width" -v sh="$((screen_height - 50))" 'BEGIN {
    scale = sw / w < sh / h ? sw / w : sh / h
    printf "%d %d\n", w * scale, h * scale
  }'
}
