#!/usr/bin/env bash
# cmake --install into a scratch DESTDIR and prefix: the program, its menu entry and its icons
# with their modes and nothing else, an entry that desktop-file-validate takes, and nothing
# written outside DESTDIR. Under X (Xvfb with openbox) the installed program started through
# the entry's own Exec line, as a launcher does: on a folder it opens that folder, with no file
# the last folder, and on a file the usual failure notice.
# Usage: install_test.sh <cmake> <build folder>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
cmake=$1 build=$2
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_work_folder
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (desktop-file-utils)"

destdir=$work/destdir
prefix=$work/prefix
DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"
root=$destdir$prefix

# What the install may leave, each with its mode.
expected=$work/expected
{
  echo "755 bin/quillmar"
  echo "644 share/applications/quillmar.desktop"
  for side in 16 32 48 64 128 256; do echo "644 share/icons/hicolor/${side}x${side}/apps/quillmar.png"; done
} | sort -k2 >"$expected"
[ -d "$root" ] || fail "nothing was installed under DESTDIR + prefix ($root)"
# Everything under DESTDIR (links and folders of their own included), each with its mode.
(cd "$root" && find . -mindepth 1 \! -type d -printf '%m %P\n') | sort -k2 >"$work/installed"
diff "$expected" "$work/installed" >"$work/difference" ||
  fail "installed files and modes differ from the expected ones (< expected, > installed): $(cat "$work/difference")"
extra=$(cd "$destdir" && find . -mindepth 1 \! -type d -printf '%P\n' | grep -v "^${prefix#/}/" || true)
[ -z "$extra" ] || fail "files under DESTDIR outside the prefix: $extra"

# Nothing outside DESTDIR: the prefix itself was never made, and every file of the install's
# manifest (which names them without DESTDIR, as uninstalling reads them) is under DESTDIR only.
[ ! -e "$prefix" ] || fail "the install wrote into $prefix outside DESTDIR"
manifest=$build/install_manifest.txt
[ -s "$manifest" ] || fail "no install manifest in $build"
sed "s|^$prefix/||" "$manifest" | sort >"$work/listed"
cut -d' ' -f2 "$expected" | diff - "$work/listed" >"$work/difference" ||
  fail "the install manifest lists other files (< expected, > listed): $(cat "$work/difference")"
while IFS= read -r path; do
  [ -f "$destdir$path" ] || fail "$path of the manifest is not under DESTDIR"
  [ ! -e "$path" ] || fail "$path of the manifest exists outside DESTDIR"
done <"$manifest"

# The icons: the program's own picture at 256, the smaller sizes at theirs.
cmp -s "$here/../../program/resources/icon.png" "$root/share/icons/hicolor/256x256/apps/quillmar.png" ||
  fail "the 256 x 256 icon is not the program's own picture"
for side in 16 32 48 64 128; do
  sides=$(identify -format '%wx%h %[channels]' "$root/share/icons/hicolor/${side}x${side}/apps/quillmar.png") ||
    fail "the $side x $side icon is no picture"
  [ "${sides%% *}" = "${side}x${side}" ] || fail "the $side x $side icon is ${sides%% *}"
  [[ ${sides#* } == *a* ]] || fail "the $side x $side icon lost its transparency (${sides#* })"
done

# The entry: exactly the keys a menu and a file manager read, and no error from the validator.
entry=$root/share/applications/quillmar.desktop
validation=0
desktop-file-validate "$entry" >"$work/validate.log" 2>&1 || validation=$?
[ "$validation" = 0 ] && ! grep -qi 'error' "$work/validate.log" ||
  fail "desktop-file-validate: $(cat "$work/validate.log")"
python3 - "$entry" <<'PY' || fail "the entry's keys: $(cat "$entry")"
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert lines[0] == "[Desktop Entry]", lines[0]
keys = dict(line.split("=", 1) for line in lines[1:] if line and not line.startswith("#"))
comment = keys.pop("Comment")
assert comment.strip() and "\n" not in comment, comment
assert keys == {
    "Type": "Application", "Name": "Quillmar", "Exec": "quillmar %f", "Icon": "quillmar",
    "Terminal": "false", "Categories": "Graphics;Photography;Viewer;", "MimeType": "inode/directory;",
}, keys
PY

[ -n "${DISPLAY:-}" ] || { echo "no X display: window checks skipped"; exit 0; }
start_window_manager
shots=${QUILLMAR_SCREENSHOTS:-$work/shots}
mkdir -p "$shots"
# A launcher looks the program up on PATH, where the installed bin folder now comes first.
export PATH="$root/bin:$PATH"
[ "$(command -v quillmar)" = "$root/bin/quillmar" ] || fail "quillmar on PATH is $(command -v quillmar)"

# The Exec line's words, its %f replaced by the one path given, or dropped when there is none,
# as a launcher does.
exec_words() {
  local word
  read -ra words <<<"$(sed -n 's/^Exec=//p' "$entry")"
  launch=()
  for word in "${words[@]}"; do
    if [ "$word" = %f ]; then
      [ $# = 0 ] || launch+=("$1")
    else
      launch+=("$word")
    fi
  done
}

close_program() {  # closes the window and waits for a clean end
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  wait_for '! kill -0 "$app" 2>/dev/null' || fail "$1: the window did not close"
  local status=0
  wait "$app" || status=$?
  [ "$status" = 0 ] || fail "$1: the program exited $status: $(cat "$work/stderr")"
}

# On a folder (a file manager gives its absolute path, here with a space in it).
photos="$work/photo folder"
bash "$here/../../scripts/make-photo-folder.sh" "$photos" 3 900x600
exec_words "$photos"
start_program "${launch[@]}"
drawn() {  # the window's picture is no longer one plain colour
  import -window "$window" "$shots/install-folder.png" 2>/dev/null &&
    [ "$(convert "$shots/install-folder.png" -format '%[fx:standard_deviation > 0]' info:)" = 1 ]
}
wait_for drawn 20 || fail "on a folder: the window shows nothing"
close_program "on a folder"
python3 - "$work/data/Quillmar/settings.json" "$(realpath "$photos")" <<'PY' || fail "the folder opened"
import json, sys
record = json.load(open(sys.argv[1]))
assert record["last_folder"] == sys.argv[2], record
PY

# From the menu, with no file: the last folder opens again. Opening a folder moves an exact copy
# of a photo into "rejected", which shows that it was opened.
first=$(find "$photos" -maxdepth 1 -name '*.jpg' | sort | head -n 1)
copy=$(basename "$first" .jpg)-copy.jpg  # the longer name: the copy that moves
cp "$first" "$photos/$copy"
exec_words
start_program "${launch[@]}"
wait_for '[ -e "$photos/rejected/$copy" ]' 20 || fail "started with no file, the last folder was not opened"
close_program "with no file"

# On a file, which a file manager may still pass: the window and its usual failure notice.
exec_words "$first"
start_program "${launch[@]}"
pointer_off_window
red=$(await_notice "$shots/install-file.png")
[ "$red" -ge 200 ] || fail "on a file: no failure notice in the window ($red pixels)"
close_program "on a file"
[ -e "$first" ] || fail "on a file: the file is gone"

[ ! -e "$prefix" ] || fail "the installed program wrote into $prefix"
echo "install test passed; screenshots in $shots"
