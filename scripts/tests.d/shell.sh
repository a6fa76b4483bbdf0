#!/usr/bin/env bash
# Builds the Windows shell extension with mingw-w64 in build/windows, checks that
# quillmar_shell.dll exports exactly its two entry points and imports only system
# DLLs, and runs its tests under Wine in a fresh prefix. Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/windows
echo "== shell extension: build (mingw-w64)"
cmake -S shell -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/shell/cmake/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

echo "== shell extension: exports and imports"
dll="$build/bin/quillmar_shell.dll"
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
if [ "$exports" != "DllCanUnloadNow DllGetClassObject " ]; then
  echo "quillmar_shell.dll must export exactly DllCanUnloadNow and DllGetClassObject, exports: $exports" >&2
  exit 1
fi
# Windows' own DLLs only: no C/C++ runtime or thread library of the compiler.
system_dlls=" kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shlwapi.dll shell32.dll user32.dll advapi32.dll "
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump")
[ -n "$imports" ] || { echo "no imports found in $dll" >&2; exit 1; }
for name in $imports; do
  case "$system_dlls" in
    *" $name "*) ;;
    *) echo "quillmar_shell.dll imports $name, which is not a system DLL" >&2; exit 1 ;;
  esac
done
echo "exports: $exports; imports: $(tr '\n' ' ' <<<"$imports")"

echo "== shell extension: tests under Wine"
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installers, and no debugger: a crash must fail the test, not hang or pass.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winedbg.exe=d"
export HOME="${HOME:-$PWD/$build}"
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One persistent server for the whole run, its output and that of Wine's
# background processes kept away from ctest's pipes; stopped on every exit.
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine's output stays away from the pipes; the limit's message does not.
status=0
timeout --kill-after=5 180 wineboot -i >/dev/null 2>&1 || status=$?
case $status in
  0) ;;
  124 | 137) echo "wineboot did not end after 180 s" >&2; exit 1 ;;
  *) echo "wineboot ended with exit status $status" >&2; exit 1 ;;
esac
(cd "$build" && bash ../../scripts/with-time-limit.sh 300 ctest --output-on-failure --timeout 240)
