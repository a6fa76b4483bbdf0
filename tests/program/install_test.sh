#!/usr/bin/env bash
# cmake --install into a scratch DESTDIR and prefix: the program, its menu entry and its icons
# with their modes and nothing else, an entry that desktop-file-validate takes, nothing written
# outside DESTDIR, and the build folder's install manifest (which removing a real install reads)
# left as it was, or absent. Installed before a file manager's entry, the program never becomes
# the opener of folders: xdg-open on a folder starts the file manager. Under X (Xvfb with
# openbox) the installed program started through the entry's own Exec line, as a launcher does:
# on a folder it opens that folder, with no file the last folder, and on a file the usual
# failure notice.
# Usage: install_test.sh <cmake> <build folder>
# Screenshots stay in $QUILLMAR_SCREENSHOTS when it is set.
set -euo pipefail
cmake=$1 build=$(realpath "$2")
here=$(dirname "$0")
source "$here/../../scripts/lib/window-session.sh"
start_work_folder
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (desktop-file-utils)"
command -v xdg-open >/dev/null || fail "xdg-open is missing (xdg-utils)"

# The build's own install scripts run, but the manifest goes into a scratch folder: the top-level
# script, the one that writes it (at the build folder's absolute path, so a copy of the whole
# build folder would still write there), is copied with the manifest's place changed. The build
# folder's manifest is never written, not even when the test is killed halfway.
manifest=$build/install_manifest.txt
if [ -e "$manifest" ]; then cp -p "$manifest" "$work/manifest-before"; fi
scripts=$work/install-scripts
mkdir -p "$scripts"
python3 - "$build" "$scripts" <<'PY' || fail "the build's install script does not write its manifest as expected"
import sys
build, scripts = sys.argv[1], sys.argv[2]
text = open(f"{build}/cmake_install.cmake", encoding="utf-8").read()
write = 'file(WRITE "{}/${{CMAKE_INSTALL_MANIFEST}}"'
assert text.count(write.format(build)) == 1
with open(f"{scripts}/cmake_install.cmake", "w", encoding="utf-8") as script:
    script.write(text.replace(write.format(build), write.format(scripts)))
PY
destdir=$work/destdir
prefix=$work/prefix
DESTDIR=$destdir "$cmake" --install "$scripts" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"
if [ -e "$work/manifest-before" ]; then
  cmp -s "$work/manifest-before" "$manifest" || fail "the install changed $manifest"
else
  [ ! -e "$manifest" ] || fail "the install left a manifest in $build"
fi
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
[ -s "$scripts/install_manifest.txt" ] || fail "the install wrote no manifest"
sed "s|^$prefix/||" "$scripts/install_manifest.txt" | sort >"$work/listed"
cut -d' ' -f2 "$expected" | diff - "$work/listed" >"$work/difference" ||
  fail "the install manifest lists other files (< expected, > listed): $(cat "$work/difference")"
while IFS= read -r path; do
  [ -f "$destdir$path" ] || fail "$path of the manifest is not under DESTDIR"
  [ ! -e "$path" ] || fail "$path of the manifest exists outside DESTDIR"
done <"$scripts/install_manifest.txt"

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
    "Terminal": "false", "Categories": "Graphics;Photography;Viewer;",
}, keys
PY

# xdg-open on a folder, as a browser's "Show in folder" and the program's own buttons for keep/
# and rejected/ use it, on a desktop that names no opener of folders (a window manager of its
# own): the install's data folder comes first, as /usr/local comes before /usr, and a file
# manager's entry (a stand-in that records what it is given) lists folders in the one after it.
# Nothing of the machine's own desktop takes part, and a display that does not exist ends a
# wrongly started Quillmar at once.
mkdir -p "$work/system/share/applications" "$work/home"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/file-manager-opened"\n' "$work" >"$work/file-manager"
chmod +x "$work/file-manager"
printf '[Desktop Entry]\nType=Application\nName=Files\nExec=%s %%f\nMimeType=inode/directory;\n' \
  "$work/file-manager" >"$work/system/share/applications/file-manager.desktop"
folder="$work/a folder"
mkdir -p "$folder"
opening=0
env -i PATH="$root/bin:$PATH" HOME="$work/home" DISPLAY=:no-display XDG_CURRENT_DESKTOP= BROWSER=false \
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CONFIG_DIRS="$work/home/config-dirs" \
  XDG_DATA_DIRS="$root/share:$work/system/share" LOCALAPPDATA="$work/xdg-open-data" \
  timeout 30 xdg-open "$folder" >"$work/xdg-open.log" 2>&1 || opening=$?
[ "$(cat "$work/file-manager-opened" 2>/dev/null)" = "$folder" ] ||
  fail "xdg-open on a folder did not start the file manager (status $opening): $(cat "$work/xdg-open.log")"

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
  xdotool windowactivate --sync "$window"
  press_until_ended "$app" "$window" alt+F4 || fail "$1: the window did not close"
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
