#!/usr/bin/env bash
# The real program's window under X (Xvfb with openbox) on a network share (the FUSE pass-through
# of tests/support/fault_fs.c) that carries a move of the photo's RAW out and answers it with an
# error, and is then unreachable for a while. The up arrow on a RAW+JPEG pair fails with a notice
# and leaves the RAW where the share put it: in keep, or under both names. Ctrl+Z while the share
# is down says so and moves nothing; once the share answers, Ctrl+Z brings the pair back whole to
# its place, one name a file, keep gone, and the next up arrow keeps a photo as ever. On a share
# that numbers each name apart and refuses the first unlink, the keep finishes the move, and Ctrl+Z
# brings the pair back. Where the share leaves a move unknown once it answers (the empty file
# reserved for the move and its rename refused; a link answered and the unlink refused on a share
# that shows one link a file, as sshfs does), Ctrl+Z takes back what the move made and brings the
# pair back at once. Where another program's copy of the JPEG appears at its new name just before
# its call, the keep fails plainly, the copy stays untouched, and the next up arrow keeps the pair
# under the next free names. Each case runs with the kernel's caches off and with long cache
# times: the verdict is the same.
# Needs root, /dev/fuse, fusermount3 and the built pass-through; says it did not run (77) without.
# Usage: share_down_test.sh <quillmar binary> <quillmar_fault_fs binary>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
binary=$1
fault_fs=${2:-}
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"

skip() {
  echo "share down checks skipped: $*"
  exit 77
}
[ -n "${DISPLAY:-}" ] || skip "no X display"
[ -n "$fault_fs" ] && [ -x "$fault_fs" ] || skip "no FUSE pass-through (it is built only with libfuse3)"
[ "$(id -u)" = 0 ] || skip "mounting the FUSE pass-through needs root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
command -v fusermount3 >/dev/null || skip "no fusermount3"
start_window_test "share down"

mounts=()  # the pass-through's mount points, each with its backing folder after a tab
# The program ends first, so that no file of a mount is open; the share answers again, and each
# mount goes (detached when busy) before the work folder does.
release_mounts() {
  if [ -n "${app:-}" ]; then
    kill -KILL "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  local entry
  for entry in "${mounts[@]}"; do
    rm -f "${entry#*$'\t'}.down"
    if mountpoint -q "${entry%%$'\t'*}"; then
      fusermount3 -u "${entry%%$'\t'*}" 2>/dev/null || fusermount3 -u -z "${entry%%$'\t'*}" || true
    fi
  done
  stop_work_folder
}
trap release_mounts EXIT

# Flat colours that nothing else on screen has: the pair's picture and the two other photos'.
pair_colour='#c8c81e'
other_colours=('#1ec81e' '#c81ec8')

shot() { import -window "$window" "$shots/$1.png" 2>/dev/null; }
notice_shown() { shot "$1" && [ "$(notice_pixels "$shots/$1.png")" -ge 200 ]; }
shows() { [ "$(colour_pixels "$shots/$1.png" "$2")" -gt 5000 ]; }
# The shot shows the grid without the notice, the pair's tile as $2 says ("shown" or "gone").
grid_without_notice() {
  shot "$1" && [ "$(notice_pixels "$shots/$1.png")" -lt 200 ] || return 1
  if [ "$2" = shown ]; then shows "$1" "$pair_colour"; else [ "$(colour_pixels "$shots/$1.png" "$pair_colour")" = 0 ]; fi
}

# Every entry of the share's backing folder, "PATH LINKS" for a file and "PATH/" for a folder,
# and every file's content under its own name: a file lost, copied or linked twice shows.
layout() { (cd "$backing" && find . -mindepth 1 \( -type d -printf '%P/\n' \) -o -printf '%P %n\n' | sort); }
contents() { (cd "$backing" && find . -type f -exec md5sum {} + | awk '{ n = split($2, p, "/"); print $1, p[n] }' | sort); }
# The layout with the photo folder's files of $1 at their places and those of $2 in keep, each
# with the link count after its colon (1 when none).
layout_of() {
  local name
  {
    echo "shoot/"
    [ -z "$2" ] || echo "shoot/keep/"
    for name in $1; do echo "shoot/${name%%:*} $([[ $name == *:* ]] && echo "${name#*:}" || echo 1)"; done
    for name in $2; do echo "shoot/keep/${name%%:*} $([[ $name == *:* ]] && echo "${name#*:}" || echo 1)"; done
  } | sort
}
all_files="IMG_0001.CR2 IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG"
at_start=$(layout_of "$all_files" "")
expect_layout() {  # what, layout
  expected=$2
  wait_for '[ "$(layout)" = "$expected" ]' 20 ||
    fail "$case_name: $1: the share holds
$(layout)
and not
$expected"
}

# Clicks Dismiss on the notice of screenshot $1.
dismiss_notice() {
  local button bw bh bx by height dismissed=$1-dismissed
  button=$(colour_box "$shots/$1.png" "$palette_widget_fill" -gravity south -crop 100%x20%+0+0 +repage)
  [ "$button" != none ] || fail "$case_name: no Dismiss button on the notice (see $shots/$1.png)"
  read -r bw bh bx by <<<"$(echo "$button" | tr 'x+' '  ')"
  height=$(identify -format '%h' "$shots/$1.png")
  xdotool mousemove --window "$window" $((bx + bw / 2)) $((height - height / 5 + by + bh / 2)) click 1
  wait_for '! notice_shown "$dismissed"' || fail "$case_name: Dismiss left the notice"
  pointer_off_window
}

# The program ends; the share holds $1 and the files as they were made.
end_case() {
  expected=$1
  close_window
  [ "$(layout)" = "$expected" ] && [ "$(contents)" = "$files_before" ] ||
    fail "$case_name: the share at the program's end holds $(layout), each file's content: $(contents)"
  # Ended and waited for: its pid is no longer ours to end.
  local pid others=()
  for pid in "${pids[@]}"; do [ "$pid" = "$app" ] || others+=("$pid"); done
  pids=("${others[@]}")
  app=
  fusermount3 -u "$mount" || fail "$case_name: $mount cannot be unmounted"
  echo "passed: $case_name"
}

# One case: the pass-through's mode with its flags, the kernel's cache options, and the layout
# after the up arrow on the pair ("done" when the keep is to finish the move).
run_case() {
  local mode=$1 options=$2 after_keep=$3
  case_name="$mode, $options"
  local tag
  tag=$(echo "$mode-${options%%,*}" | tr ',=' '--')
  local base=$work/$tag
  backing=$base/share
  mount=$base/mount
  photos=$mount/shoot
  mkdir -p "$backing/shoot" "$mount"
  convert -size 900x600 "xc:$pair_colour" -quality 95 "$backing/shoot/IMG_0001.JPG"
  printf 'RAW of IMG_0001' >"$backing/shoot/IMG_0001.CR2"
  convert -size 900x600 "xc:${other_colours[0]}" -quality 95 "$backing/shoot/IMG_0002.JPG"
  convert -size 900x600 "xc:${other_colours[1]}" -quality 95 "$backing/shoot/IMG_0003.JPG"
  # The pair first by name and by time: it is the selected photo before and after the capture
  # times are in.
  touch -d "@1700000000" "$backing/shoot/IMG_0001".*
  touch -d "@1700000060" "$backing/shoot/IMG_0002.JPG"
  touch -d "@1700000120" "$backing/shoot/IMG_0003.JPG"
  files_before=$(contents)
  [ "$(layout)" = "$at_start" ] || fail "$case_name: the share was not made as meant: $(layout)"

  mounts+=("$mount"$'\t'"$backing")
  "$fault_fs" "$mode" "$backing" "$mount" -o "$options" || fail "$case_name: the pass-through did not mount"
  mountpoint -q "$mount" || fail "$case_name: $mount is not mounted"
  rm -rf "$work/data"
  save_window_settings

  start_program "$binary" "$photos"
  pointer_off_window
  wait_for 'shot "$tag-listed" && shows "$tag-listed" "$pair_colour" && shows "$tag-listed" "${other_colours[0]}" &&
    shows "$tag-listed" "${other_colours[1]}" && outlined_tile_shows "$shots/$tag-listed.png" "$pair_colour"' 20 ||
    fail "$case_name: the grid never showed the three photos with the pair selected (see $shots/$tag-listed.png)"

  xdotool key --clearmodifiers Up
  if [[ $mode == *copy-first* ]]; then
    wait_for 'notice_shown "$tag-keep-refused"' ||
      fail "$case_name: no notice after the up arrow (see $shots/$tag-keep-refused.png)"
    expect_layout "the refused keep" "$after_keep"
    [ "$(md5sum <"$backing/shoot/keep/IMG_0001.JPG")" = "$(md5sum <"$backing/shoot/IMG_0001.JPG")" ] ||
      fail "$case_name: the other program's copy in keep was changed"
    files_before=$(contents)
    dismiss_notice "$tag-keep-refused"
    wait_for 'shot "$tag-still" && outlined_tile_shows "$shots/$tag-still.png" "$pair_colour"' ||
      fail "$case_name: the pair is not selected after the refused keep (see $shots/$tag-still.png)"
    xdotool key --clearmodifiers Up
    expect_layout "the next keep" \
      "$(layout_of "IMG_0002.JPG IMG_0003.JPG" "IMG_0001.JPG IMG_0001_1.CR2 IMG_0001_1.JPG")"
    xdotool key --clearmodifiers ctrl+z
    expect_layout "the undo" "$after_keep"
    wait_for 'grid_without_notice "$tag-back" shown' ||
      fail "$case_name: after the undo the grid lacks the pair or shows a notice (see $shots/$tag-back.png)"
    end_case "$after_keep"
    return
  fi
  if [ "$after_keep" = done ]; then
    expect_layout "the keep" "$(layout_of "IMG_0002.JPG IMG_0003.JPG" "IMG_0001.CR2 IMG_0001.JPG")"
    wait_for 'grid_without_notice "$tag-kept" gone' ||
      fail "$case_name: after the keep the grid shows the pair or a notice (see $shots/$tag-kept.png)"
    xdotool key --clearmodifiers ctrl+z
  else
    wait_for 'notice_shown "$tag-keep-failed"' ||
      fail "$case_name: no notice after the up arrow (see $shots/$tag-keep-failed.png)"
    if [[ $mode == *down* ]]; then
      [ -e "$backing.down" ] || fail "$case_name: the share did not go down at the keep: $(layout)"
    fi
    expect_layout "the failed keep" "$after_keep"

    # Dismissed, the notice leaves room for the undo's own.
    dismiss_notice "$tag-keep-failed"

    if [[ $mode == *down* ]]; then
      xdotool key --clearmodifiers ctrl+z
      wait_for 'notice_shown "$tag-undo-down"' ||
        fail "$case_name: no notice after Ctrl+Z with the share down (see $shots/$tag-undo-down.png)"
      [ "$(layout)" = "$after_keep" ] || fail "$case_name: Ctrl+Z with the share down moved files: $(layout)"
      rm "$backing.down"
    fi
    xdotool key --clearmodifiers ctrl+z
  fi
  expect_layout "the undo" "$at_start"
  wait_for 'grid_without_notice "$tag-back" shown' ||
    fail "$case_name: after the undo the grid lacks the pair or shows a notice (see $shots/$tag-back.png)"
  [ "$(contents)" = "$files_before" ] || fail "$case_name: the undo changed the files: $(contents)"

  # The session goes on: the selected photo is kept, whole.
  local kept_files
  if outlined_tile_shows "$shots/$tag-back.png" "$pair_colour"; then
    kept_files="IMG_0001.CR2 IMG_0001.JPG"
  elif outlined_tile_shows "$shots/$tag-back.png" "${other_colours[0]}"; then
    kept_files=IMG_0002.JPG
  else
    outlined_tile_shows "$shots/$tag-back.png" "${other_colours[1]}" ||
      fail "$case_name: no photo is selected after the undo (see $shots/$tag-back.png)"
    kept_files=IMG_0003.JPG
  fi
  xdotool key --clearmodifiers Up
  local stays=" $all_files " name
  for name in $kept_files; do stays=${stays/ $name / }; done
  expect_layout "the next keep" "$(layout_of "$stays" "$kept_files")"
  end_case "$expected"
}

# The RAW in keep; the RAW under both names, a link and the name it left.
moved_raw=$(layout_of "IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG" "IMG_0001.CR2")
linked_raw=$(layout_of "IMG_0001.CR2:2 IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG" "IMG_0001.CR2:2")
# The empty file reserved for the RAW, or for the JPEG with the RAW moved; another program's copy.
reserved_raw=$(layout_of "$all_files" "IMG_0001.CR2")
reserved_jpeg=$(layout_of "IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG" "IMG_0001.CR2 IMG_0001.JPG")
copied_jpeg=$(layout_of "$all_files" "IMG_0001.JPG")
for options in entry_timeout=0,attr_timeout=0 entry_timeout=86400,attr_timeout=86400; do
  run_case rename-refused,down "$options" "$reserved_raw"
  run_case rename-refused,skip=1,down "$options" "$reserved_jpeg"
  run_case unlink-refused,no-ino,nlink1,eperm "$options" "$linked_raw"
  run_case noreplace-eio,copy-first,skip=1,once "$options" "$copied_jpeg"
  run_case link-eexist,copy-first,skip=1,once "$options" "$copied_jpeg"
  run_case noreplace-eio,down "$options" "$moved_raw"
  run_case rename-eio,down "$options" "$moved_raw"
  run_case link-eexist,down "$options" "$linked_raw"
  run_case unlink-refused,no-ino "$options" done
  run_case unlink-refused,no-ino,down "$options" "$linked_raw"
done
echo "share down test passed; screenshots in $shots"
