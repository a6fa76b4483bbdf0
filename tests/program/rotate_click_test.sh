#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox): a click on a tile's rotate button turns
# the photo and moves the button from under the pointer. Further clicks at that spot, a calm
# 0.8 s and 2 s later, keep neither the turned photo nor the neighbour that slid there, while a
# rotate button under the spot still turns, in the grid as in the viewer. A keep at one spot and
# a click there 0.8 s later still keep the photo that slid under.
# Usage: rotate_click_test.sh <quillmar binary>
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_window_test "rotate click"

# Landscape photos of 900 x 600 (every third one portrait), blue at the top and warm at the
# bottom before the hue shift: a tile's picture shows how far it is turned.
photos="$work/photos"
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 9 900x600
save_window_settings

start_program "$binary" "$photos"
moved() { find "$photos" -mindepth 2 -type f | sed "s|^$photos/||" | sort | tr '\n' ' '; }
shoot() { import -window "$window" "$shots/$1.png"; }
# Listed, with the capture records in and the pictures drawn: nothing moves under the pointer by
# itself any more, and each tile shows how its photo is turned.
pointer_off_window
wait_until 'shoot listed && mixed_tiles "$shots/listed.png" && pictures_drawn "$shots/listed.png"' 60 ||
  fail "the grid never showed the photos' pictures with their aspects (see $shots/listed.png)"

# The box (WxH+X+Y, window points) of the selected tile in shot $1: its outline, below the top bar.
selected_box() {
  convert "$shots/$1.png" -crop +0+45 +repage -page +0+0 "$work/grid.png"
  local box
  box=$(outline_box "$work/grid.png")
  [ "$box" != none ] || { echo none; return; }
  local w h x y
  IFS='x+' read -r w h x y <<<"$box"
  echo "${w}x${h}+${x}+$((y + 45))"
}

# The mean colours of four strips inside box $2 of picture $1, as "r g b" lines: top, right,
# bottom, left. The strips keep off the edges, the outline and the buttons' corners.
side_colours() {
  local w h x y
  IFS='x+' read -r w h x y <<<"$2"
  local sw=$((w / 3)) sh=$((h / 8)) tw=$((w / 8)) th=$((h / 3))
  local strip
  for strip in "${sw}x${sh}+$((x + w / 3))+$((y + h / 8))" "${tw}x${th}+$((x + w * 6 / 8))+$((y + h / 3))" \
    "${sw}x${sh}+$((x + w / 3))+$((y + h * 6 / 8))" "${tw}x${th}+$((x + w / 8))+$((y + h / 3))"; do
    convert "$1" -crop "$strip" +repage -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]\n' info:
  done
}

# How many quarter turns clockwise shot $1 shows photo $2 turned by, in the selected tile: the
# turn whose sides match the file's own sides best, so 1 and 3 are told apart.
turns_shown() {
  local box
  box=$(selected_box "$1")
  [ "$box" != none ] || { echo none; return; }
  local size
  size=$(identify -format '%wx%h' "$photos/$2")
  paste -d ' ' <(side_colours "$photos/$2" "$size+0+0") <(side_colours "$shots/$1.png" "$box") | awk '
    { for (c = 1; c <= 3; c++) { file[NR - 1, c] = $c; tile[NR - 1, c] = $(c + 3) } }
    END {
      best = -1
      for (k = 0; k < 4; k++) {
        d = 0
        for (i = 0; i < 4; i++) for (c = 1; c <= 3; c++) d += (file[i, c] - tile[(i + k) % 4, c]) ^ 2
        if (best < 0 || d < least) { best = k; least = d }
      }
      print best
    }'
}

# Where spot x y lies in box WxH+X+Y: "rotate" or "expand" (the buttons that a hovered tile
# shows), "picture" (elsewhere on the tile) or "outside".
part_at() {
  local w h x y
  IFS='x+' read -r w h x y <<<"$3"
  awk -v px="$1" -v py="$2" -v w="$w" -v h="$h" -v x="$x" -v y="$y" 'BEGIN {
    if (px < x || px >= x + w || py < y || py >= y + h) { print "outside"; exit }
    top = y + h - 34; bottom = y + h - 6
    if (py >= top && py < bottom && px >= x + 6 && px < x + 34) { print "rotate"; exit }
    if (py >= top && py < bottom && px >= x + w - 34 && px < x + w - 6) { print "expand"; exit }
    print "picture"
  }'
}

# Whether shot $1 shows a picture at x $2, y $3: lighter than the dark background and buttons.
picture_at() {
  [ "$(convert "$shots/$1.png" -crop "1x1+$2+$3" -format '%[fx:int(255*(r+g+b))]' info:)" -gt 150 ]
}

# Seconds since $start, to the millisecond.
since() { echo "$(date +%s%N) $start" | awk '{ printf "%.3f", ($1 - $2) / 1e9 }'; }
# Sleeps until $1 seconds after $start.
until_after() { sleep "$(echo "$(date +%s%N) $start $1" | awk '{ t = $3 - ($1 - $2) / 1e9; printf "%.3f", (t > 0 ? t : 0) }')"; }

# Whether shot $1 shows photo $2 turned by $3 quarter turns in the selected tile; shot $1 is new.
turned_by() { shoot "$1" 2>/dev/null && [ "$(turns_shown "$1" "$2")" = "$3" ]; }

# Hovers tile spot $1 $2 so that its buttons show, clicks there, then again 0.8 s and 2.8 s after
# that first click (a calm 0.8 s and 2 s apart, or later), without moving. After each click the
# selected tile is to show photo $4 turned by the next of $5 (turns after the first, second and
# third click), and the next click waits for it. Shot "$3-turned" shows the view after the first
# click's turn; "$3-after" the end, with the pointer gone: the program has then taken every click.
three_clicks() {
  local x=$1 y=$2 name=$3 photo=$4 turns
  read -r -a turns <<<"$5"
  xdotool mousemove --window "$window" "$((x + 40))" "$((y - 40))" sleep 0.3 mousemove --window "$window" "$x" "$y" sleep 0.5
  start=$(date +%s%N)
  xdotool click 1
  wait_until 'turned_by "$name-turned" "$photo" "${turns[0]}"' 20 ||
    fail "$name: the first click's turn never showed: $(turns_shown "$name-turned" "$photo") turns"
  until_after 0.8
  xdotool click 1
  wait_until 'turned_by "$name-second" "$photo" "${turns[1]}"' 20 ||
    fail "$name: after the second click the photo shows $(turns_shown "$name-second" "$photo") turns, not ${turns[1]}"
  until_after 2.8
  xdotool click 1
  wait_until 'turned_by "$name-third" "$photo" "${turns[2]}"' 20 ||
    fail "$name: after the third click the photo shows $(turns_shown "$name-third" "$photo") turns, not ${turns[2]}"
  pointer_off_window
  wait_until 'shoot "$name-after" && ! tile_buttons_shown "$shots/$name-after.png"' 20 ||
    fail "$name: the tile's buttons stay after the pointer left (see $shots/$name-after.png)"
}

# Ctrl+Z takes the turn of photo $1 back: the selected tile shows it unturned.
undo_turn() {
  xdotool key --clearmodifiers ctrl+z
  wait_until 'turned_by "$1-undone" "$1" 0' 20 || fail "the undo did not turn $1 back"
}

# 1. The turned photo under the spot. Low on the first tile's rotate button: the row that takes
#    the turned photo is lower, and the tile's picture lies there below its button.
three_clicks 30 161 own IMG_0001.jpg "1 1 1"
[ -z "$(moved)" ] || fail "clicks on the turned photo under the spot moved $(moved)"
box=$(selected_box own-turned)
[ "$(part_at 30 161 "$box")" = picture ] ||
  fail "the premise does not hold: after the turn the spot lies on $(part_at 30 161 "$box") of the turned tile ($box)"
[ "$(turns_shown own-after IMG_0001.jpg)" = 1 ] ||
  fail "the photo is turned $(turns_shown own-after IMG_0001.jpg) times after one click on its rotate button"
undo_turn IMG_0001.jpg

# 2. The neighbour under the spot: low on the fifth tile's rotate button, and after its turn the
#    sixth tile's picture lies there.
three_clicks 725 161 neighbour IMG_0005.jpg "1 1 1"
[ -z "$(moved)" ] || fail "clicks on the neighbour that slid under the spot moved $(moved)"
box=$(selected_box neighbour-turned)
[ "$(part_at 725 161 "$box")" = outside ] && picture_at neighbour-turned 725 161 ||
  fail "the premise does not hold: after the turn the spot lies on $(part_at 725 161 "$box") of the turned tile ($box), or on no picture"
[ "$(turns_shown neighbour-after IMG_0005.jpg)" = 1 ] ||
  fail "the photo is turned $(turns_shown neighbour-after IMG_0005.jpg) times after one click on its rotate button"
undo_turn IMG_0005.jpg

# 3. High on the first tile's rotate button: the button stays under the spot, and each click turns.
three_clicks 30 145 button IMG_0001.jpg "1 2 3"
[ -z "$(moved)" ] || fail "clicks on the rotate button moved $(moved)"
box=$(selected_box button-turned)
[ "$(part_at 30 145 "$box")" = rotate ] ||
  fail "the premise does not hold: after the turn the spot lies on $(part_at 30 145 "$box") of the turned tile ($box)"
[ "$(turns_shown button-after IMG_0001.jpg)" = 3 ] ||
  fail "the photo is turned $(turns_shown button-after IMG_0001.jpg) times after three clicks on its rotate button"

# 4. The viewer: its rotate button stays where it is, so every click on it turns the photo. The
#    photo, landscape, shows as a portrait one after an odd number of turns: the left of the screen
#    at mid-height is then the viewer's dark background.
xdotool key --clearmodifiers Return
wait_for 'xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not open"
wait_until 'shoot viewer && viewer_drawn "$shots/viewer.png"' 20 || fail "the viewer never filled the screen (see $shots/viewer.png)"
read -r screen_width screen_height <<<"$(screen_size)"
# Whether new shot $1 of the viewer shows the photo upright or upside down ("landscape") or on
# its side ("portrait").
viewer_shows() {
  shoot "$1" 2>/dev/null || return 1
  local light
  light=$(convert "$shots/$1.png" -crop "40x40+$((screen_width / 5))+$((screen_height / 2))" +repage -colorspace gray \
    -format '%[fx:int(mean*100+0.5)]' info:)
  if [ "$light" -ge 20 ]; then [ "$2" = landscape ]; else [ "$2" = portrait ]; fi
}
viewer_shows viewer portrait || fail "the viewer does not show the photo turned three times (see $shots/viewer.png)"
# The viewer's rotate button, at the bottom left of the full-screen window.
read -r _ height _ _ <<<"$(window_geometry)"
xdotool mousemove --window "$window" 20 $((height - 20)) sleep 0.5
start=$(date +%s%N)
xdotool click 1
wait_until 'viewer_shows viewer-1 landscape' 20 || fail "the first click on the viewer's rotate button did not turn the photo"
until_after 0.8
xdotool click 1
wait_until 'viewer_shows viewer-2 portrait' 20 || fail "the second click on the viewer's rotate button did not turn the photo"
until_after 2.8
xdotool click 1
wait_until 'viewer_shows viewer-3 landscape' 20 || fail "the third click on the viewer's rotate button did not turn the photo"
xdotool key --clearmodifiers Escape
wait_for '! xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN' || fail "the viewer did not close"
pointer_off_window
wait_until 'turned_by viewer-after IMG_0001.jpg 2' 20 ||
  fail "the photo is turned $(turns_shown viewer-after IMG_0001.jpg) times after three clicks on its tile's and three on the viewer's rotate button"
[ -z "$(moved)" ] || fail "clicks on the viewer's rotate button moved $(moved)"

# 5. A keep, and a click 0.8 s later (or once the keep's answer shows, if that is later) at the
#    same spot keeps the photo that slid under.
# The mean colour ("R G B") of a patch at the top of the first tile, clear of its buttons.
first_tile_colour() { convert "$shots/$1.png" -crop 60x25+70+55 +repage -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:; }
first_tile_changed() {  # shot, earlier shot
  echo "$(first_tile_colour "$1") $(first_tile_colour "$2")" |
    awk '{ for (c = 1; c <= 3; c++) { d = $c - $(c + 3); if (d < 0) d = -d; if (d > 20) changed = 1 } } END { exit !changed }'
}
xdotool mousemove --window "$window" 100 112 sleep 0.5
start=$(date +%s%N)
xdotool click 1
wait_until 'shoot slid && [ -e "$photos/keep/IMG_0001.jpg" ] && first_tile_changed slid viewer-after' 20 ||
  fail "the keep's answer never showed: $(moved) moved (see $shots/slid.png)"
until_after 0.8
xdotool click 1
wait_for '[ "$(moved)" = "keep/IMG_0001.jpg keep/IMG_0002.jpg " ]' ||
  fail "a keep and a click 0.8 s later at the same spot moved $(moved)"

close_window
# Once the program has ended, no click can move anything more.
[ "$(moved)" = "keep/IMG_0001.jpg keep/IMG_0002.jpg " ] || fail "by the program's end the clicks moved $(moved)"
echo "rotate click test passed"
