#!/usr/bin/env bash
# The colours the window tests look for (scripts/lib/window-session.sh) are the program's own:
# each palette_NAME there equals NAME in ui/palette.h.
# Usage: palette_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/scripts/lib/window-session.sh"

names=$(compgen -v palette_ || true)
[ -n "$names" ] || fail "the window tests' lib names no colour"
for variable in $names; do
  name=${variable#palette_}
  program=$(sed -n "s/.*constexpr ImU32 $name = IM_COL32(0x\(..\), 0x\(..\), 0x\(..\), 0xff).*/#\1\2\3/p" \
    "$repo/ui/palette.h")
  [ -n "$program" ] || fail "ui/palette.h has no opaque colour $name"
  [ "${!variable,,}" = "${program,,}" ] || fail "$variable is ${!variable}, ui/palette.h has $name = $program"
done
echo "palette test passed: $(echo $names)"
