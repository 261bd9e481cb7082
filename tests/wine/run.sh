#!/usr/bin/env bash
# Runs a command (ctest, a script) against a fresh Wine prefix under /tmp: one wineserver for the
# whole run, no debug output, no Mono or Gecko prompt, no crash dialog, no standard input. The
# prefix is removed afterwards unless VARDELLO_KEEP_WINEPREFIX is set.
set -euo pipefail
export WINEPREFIX="$(mktemp -d /tmp/vardello-wine-XXXXXX)"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "${VARDELLO_KEEP_WINEPREFIX:-}" ] || rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
start=$(date +%s%N)
wineserver -p
# A new prefix takes seconds to set up; the first program started pays for it, not a test.
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
# Debian's Wine 8 does not find the fonts of its own data directory (/usr/share/wine/fonts), so a
# fresh prefix has no Marlett (the caption buttons draw their glyphs from it: the close box shows
# an "r"), no Tahoma behind "MS Shell Dlg" and no bitmap "MS Sans Serif". The prefix's own Fonts
# folder is always searched: the fonts are linked there.
wine_fonts=${VARDELLO_WINE_FONTS:-/usr/share/wine/fonts}
[ -d "$wine_fonts" ] && ln -sf "$wine_fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
echo "wine prefix ready in $(( ($(date +%s%N) - start) / 1000000 )) ms"
"$@" </dev/null
