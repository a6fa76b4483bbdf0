#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a card: two card images of one camera
# hold photos of the same names (RAW+JPEG pairs) with other pictures. Card A is open in the grid;
# A is unmounted and card B mounted at the same place, as a card swapped in one reader. The up arrow
# on the second photo, whose picture is A's, then moves none of B's files: a notice says so, and
# the grid shows B's pictures. A second up arrow keeps B's photo.
# Needs root and loop devices; says why it does not run (77) without them.
# Usage: card_swap_test.sh <quillmar binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"

skip() {
  echo "card swap checks skipped: $*"
  exit 77
}
[ -n "${DISPLAY:-}" ] || skip "no X display"
[ "$(id -u)" = 0 ] || skip "mounting a card image needs root"
for tool in losetup mkfs.ext4 mount umount; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
start_window_test "card swap"

card=$work/card  # the reader's mount point
loop=            # the loop device of the card in, if any
release_card() {
  if mountpoint -q "$card" 2>/dev/null; then umount "$card" 2>/dev/null || umount -l "$card" || true; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  loop=
}
trap 'release_card; stop_work_folder' EXIT

# Flat colours that nothing else on screen has, one per photo of each card.
a_colours=('#c81e1e' '#1ec81e' '#1e1ec8')
b_colours=('#c8c81e' '#c81ec8' '#1ec8c8')

# Card image $1 from pictures of size $2 and the colours $3...: IMG_000N.CR2 and IMG_000N.JPG in
# DCIM/100CANON, the newest first in the path order, so that the capture-time order turns the
# grid round once the program has read every file. Both cards' files have the same last-write
# times.
make_card() {
  local image=$1 size=$2 staged=$work/staged-$(basename "$1" .img) i=1 colour
  shift 2
  mkdir -p "$staged/DCIM/100CANON"
  for colour in "$@"; do
    convert -size "$size" "xc:$colour" -quality 95 "$staged/DCIM/100CANON/IMG_000$i.JPG"
    printf 'RAW of %s on %s' "IMG_000$i" "$(basename "$image")" >"$staged/DCIM/100CANON/IMG_000$i.CR2"
    touch -d "@$((1700000000 - i * 60))" "$staged/DCIM/100CANON/IMG_000$i".*
    i=$((i + 1))
  done
  truncate -s 16M "$image"
  mkfs.ext4 -q -F -d "$staged" "$image" || fail "mkfs.ext4 could not make $image"
}

insert_card() {
  loop=$(losetup -f --show "$1" 2>/dev/null) || skip "no loop device to attach $1 to"
  mount "$loop" "$card" || skip "$loop cannot be mounted"
}

mkdir -p "$card"
make_card "$work/a.img" 900x600 "${a_colours[@]}"
# Pictures of another size: the pictures in memory are told apart by the files' sizes and times,
# and a picture of one of A's files is not shown for B's.
make_card "$work/b.img" 960x640 "${b_colours[@]}"
[ "$(stat -c %s "$work/staged-a/DCIM/100CANON/IMG_0002.JPG")" != \
  "$(stat -c %s "$work/staged-b/DCIM/100CANON/IMG_0002.JPG")" ] || fail "card B's IMG_0002.JPG has the size of A's"
photos=$card/DCIM/100CANON
insert_card "$work/a.img"
save_window_settings

# Shot $1 of the window shows each colour after $2 of the photos of the colours; "order" holds when
# the third photo's tile lies left of the first one's.
shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
shows_all() {
  local png=$1 colour
  shift
  for colour in "$@"; do [ "$(colour_pixels "$png" "$colour")" -gt 5000 ] || return 1; done
}
shows_none() {
  local png=$1 colour
  shift
  for colour in "$@"; do [ "$(colour_pixels "$png" "$colour")" = 0 ] || return 1; done
}
left_of() {  # png, colour, colour: the first colour's box starts left of the second's
  local first second
  first=$(colour_box "$1" "$2")
  second=$(colour_box "$1" "$3")
  [ "$first" != none ] && [ "$second" != none ] && [ "$(echo "$first" | cut -d+ -f2)" -lt "$(echo "$second" | cut -d+ -f2)" ]
}
describe() {
  local colour
  for colour in "${a_colours[@]}" "${b_colours[@]}"; do echo -n "$colour: $(colour_box "$1" "$colour"); "; done
}

start_program "$binary" "$photos"
pointer_off_window
# Every file has been read once the capture-time order is in: IMG_0003 first.
wait_for 'shot listed && shows_all "$shots/listed.png" "${a_colours[@]}" &&
  left_of "$shots/listed.png" "${a_colours[2]}" "${a_colours[0]}"' 20 ||
  fail "the grid never showed card A in capture-time order: $(describe "$shots/listed.png")"
# The second photo is IMG_0002, one away from the selected photo at either end.
if outlined_tile_shows "$shots/listed.png" "${a_colours[2]}"; then
  xdotool key --clearmodifiers Right
else
  outlined_tile_shows "$shots/listed.png" "${a_colours[0]}" ||
    fail "no photo is selected: $(describe "$shots/listed.png")"
  xdotool key --clearmodifiers Left
fi
wait_for 'shot second && outlined_tile_shows "$shots/second.png" "${a_colours[1]}"' ||
  fail "IMG_0002 is not selected: outline $(outline_box "$work/grid.png"), $(describe "$shots/second.png")"

# The card is swapped in the reader.
release_card
insert_card "$work/b.img"
before=$(cd "$photos" && find . -type f -exec md5sum {} + | sort)
xdotool key --clearmodifiers Up
wait_for 'shot refused && [ "$(notice_pixels "$shots/refused.png")" -ge 200 ]' ||
  fail "no notice after the up arrow on a photo of the other card"
# The notice is the keep's answer: the keep has moved all it will.
after=$(cd "$photos" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] && [ ! -e "$photos/keep" ] || fail "the up arrow moved card B's files: $(ls -R "$photos")"
wait_for 'shot relisted && shows_all "$shots/relisted.png" "${b_colours[@]}" &&
  shows_none "$shots/relisted.png" "${a_colours[@]}"' ||
  fail "the grid does not show card B's pictures: $(describe "$shots/relisted.png")"

# Decided again, the photo shown now is kept.
xdotool key --clearmodifiers Up
wait_for '[ "$(kept)" = 2 ]' || fail "the second up arrow kept $(kept) files: $(ls -R "$photos")"
[ -f "$photos/keep/IMG_0002.CR2" ] && [ -f "$photos/keep/IMG_0002.JPG" ] ||
  fail "the second up arrow kept other files: $(ls "$photos/keep")"
grep -q 'on b.img' "$photos/keep/IMG_0002.CR2" || fail "the kept RAW is not card B's"

close_window
echo "card swap test passed; screenshots in $shots"
