#!/usr/bin/env bash
# The Windows window program under Xvfb inside a Wine virtual desktop, driven with xdotool as a
# person would: the window and its texts, the focus and Tab, a hint, O.K, a real icon and a real executable typed into the
# open dialog and taken through the .ico and .bmp dialogs (the files byte for byte what the Linux
# converter writes), an undecodable icon's error box, the window moved by its title bar, Alt+X,
# the position in the registry as REG_DWORD, the next start there, Cyrillic, CJK and accented
# names through the dialogs, and the window at 144 pixels per inch with its 48 x 48 icon.
# Usage: e2e_test.sh vardello.exe window_texts_test.exe LINUX_vardello-convert CORPUS_DIR SHOTS_DIR
# Exit 77 (skipped) with the reason when Wine, Xvfb or xdotool cannot run here; under CI=true
# that is a failure.
set -euo pipefail

program=$(realpath "$1")
texts_test=$(realpath "$2")
linux_converter=$3
corpus=$(realpath "$4")
shots=$5

# Under CI a test that cannot run fails: a green run must mean it ran.
skip() {
  [ "${CI:-}" = true ] && { echo "FAIL (CI=true, so no skip): $*" >&2; exit 1; }
  echo "SKIP: $*"
  exit 77
}
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in wine wineserver Xvfb xdotool xwininfo import comm; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x "$linux_converter" ] || skip "no Linux build of vardello-convert at $linux_converter"

scratch=$(mktemp -d /tmp/vardello-e2e-XXXXXX)
mkdir -p "$scratch/in" "$scratch/out" "$scratch/ref" "$shots"
rm -f "$shots"/*.png
# A prefix of its own: the first start finds no stored position.
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
xvfb=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

exec 3>"$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$scratch/displayfd" ] && break; sleep 0.1; done
[ -s "$scratch/displayfd" ] || skip "Xvfb did not start"
export DISPLAY=":$(head -1 "$scratch/displayfd")"

mkdir -p "$WINEPREFIX"
wineserver -p
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || skip "wine cannot start a program here"
# Debian's Wine 8 does not find the fonts of its own data directory (/usr/share/wine/fonts), so a
# fresh prefix has no Marlett (the caption buttons draw their glyphs from it: the close box shows
# an "r"), no Tahoma behind "MS Shell Dlg" and no bitmap "MS Sans Serif". The prefix's own Fonts
# folder is always searched: the fonts are linked there.
wine_fonts=${VARDELLO_WINE_FONTS:-/usr/share/wine/fonts}
[ -d "$wine_fonts" ] && ln -sf "$wine_fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1

# The checks of the window's texts and settings that need a display.
wine "$texts_test" </dev/null >"$scratch/texts.log" 2>&1 || { cat "$scratch/texts.log"; fail "window texts"; }
grep -q 'SKIPPED' "$scratch/texts.log" && { cat "$scratch/texts.log"; fail "window texts skipped under Xvfb"; }
echo "window texts: $(grep -c '^\[       OK' "$scratch/texts.log") checks passed under Xvfb"
grep '^\[       OK' "$scratch/texts.log"

win_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# The window with exactly this title, waited for; Wine shows each top-level window of the
# desktop as an X window of that name.
window_named() {
  local id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$(printf '%s' "$1" | sed 's/[].[*^$()+?{}|\\]/\\&/g')\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
no_window_named() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
wait_file() { for _ in $(seq 150); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }
shot() { import -window root -crop 800x600+0+0 "$shots/$1.png"; echo "screenshot $shots/$1.png"; }
keys() { xdotool windowfocus --sync "$desktop" 2>/dev/null || true; xdotool key --delay 40 "$@"; }
# Types a path into the dialog's file name box, over what it proposed, and accepts it.
answer() {
  local dialog
  dialog=$(window_named "$1") || { shot "missing-dialog"; fail "no dialog \"$1\""; }
  sleep 0.5
  keys alt+n End shift+Home
  xdotool type --delay 20 "$(win_path "$2")"
  keys Return
  no_window_named "$1" || fail "dialog \"$1\" stayed"
}
# The window's outer corner on the desktop, which fills the X screen from its corner.
position() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }
outer_size() { xwininfo -id "$1" | awk '/^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print w, h}'; }

open_program() {
  wine explorer /desktop=vardello,800x600 "$program" </dev/null >>"$scratch/program.log" 2>&1 &
  program_pid=$!
  desktop=$(window_named "vardello - Wine desktop") || fail "no Wine desktop"
  main=$(window_named "Vardello v1.02") || fail "no window \"Vardello v1.02\""
  sleep 1
}

title_ico="Select directory and name for saving the (snatched!) ICO file."
title_bmp="Select directory and name for saving the BMP file."
title_open="Select ICON or EXE file for taking a snap!"

cp "$corpus/ico/dokuwiki-favicon.ico" "$scratch/in/favicon.ico"
cp "$corpus/exe/wine32-winemine.exe" "$scratch/in/winemine.exe"
cyrillic="Иконка"
cp "$corpus/ico/dokuwiki-favicon.ico" "$scratch/in/$cyrillic.ico"
cjk="图标" accented="Grüße"
cp "$corpus/ico/dokuwiki-favicon.ico" "$scratch/in/$cjk.ico"
# A header that passes and image data that cannot be decoded.
printf '\0\0\1\0\1\0\40\40\0\0\1\0\40\0\50\0\0\0\26\0\0\0\50\0\0\0\40\0\0\0\100\0\0\0\1\0\40\0' >"$scratch/in/broken.ico"
"$linux_converter" --depth 32 --icon-size 32 -o "$scratch/ref" "$scratch/in/favicon.ico"
"$linux_converter" --depth 32 --icon-size 32 --ico -o "$scratch/ref" "$scratch/in/winemine.exe"

# First start: nothing stored, so the window is centred on the 800 x 600 desktop.
open_program
shot 1-started
read -r x y <<<"$(position "$main")"
read -r w h <<<"$(outer_size "$main")"
echo "first start at $x,$y size ${w}x$h"
[ "$x" -eq $(( (800 - w) / 2 )) ] && [ "$y" -eq $(( (600 - h) / 2 )) ] || fail "first start not centred"

# The client area as the texts test measured it, and where it lies in the outer frame.
read -r cw ch <<<"$(sed -n 's/.*client \([0-9]*\) x \([0-9]*\).*/\1 \2/p' "$scratch/texts.log")"
border=$(( (w - cw) / 2 ))
cx=$((x + border)) cy=$((y + h - border - ch))
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }

# The focus is on O.K: Esc does nothing, Tab goes round the two buttons, Enter clicks O.K.
keys Escape
sleep 0.3
window_named "Vardello v1.02" >/dev/null || fail "Esc closed the window"
keys Tab Tab Return
window_named "$title_open" >/dev/null || fail "Tab, Tab, Enter did not click O.K"
keys Escape
no_window_named "$title_open" || fail "the open dialog did not cancel"

# The icon preview's hint: shown a while after the pointer comes to rest, gone some seconds later.
before=$(visible_windows)
xdotool mousemove $((cx + cw * 133 / 299)) $((cy + ch * 164 / 185)); sleep 0.1
xdotool mousemove $((cx + cw * 133 / 299 + 1)) $((cy + ch * 164 / 185 + 1))
sleep 1.5
tip=$(comm -13 <(echo "$before") <(visible_windows) | head -1)
[ -n "$tip" ] || { shot "no-hint"; fail "no hint over the icon preview"; }
shot 2-hint
sleep 3.5
comm -13 <(echo "$before") <(visible_windows) | grep -qx "$tip" && fail "the hint stayed"
# Wine's desktop takes the keys where the pointer is: it rests on the memo from here on.
xdotool mousemove $((cx + cw / 2)) $((cy + ch / 3))

# An icon file: Alt+O, the path typed, the proposed bitmap name replaced by ours.
keys alt+o
dialog=$(window_named "$title_open") || fail "Alt+O opened no dialog"
sleep 1
shot 3-open-dialog
# Placed on the window's monitor, the desktop here: centred across, a third of the room down.
read -r dx dy <<<"$(position "$dialog")"
read -r dw dh <<<"$(outer_size "$dialog")"
echo "open dialog at $dx,$dy size ${dw}x$dh"
[ "$dx" -eq $(( (800 - dw) / 2 )) ] && [ "$dy" -eq $(( (600 - dh) / 3 )) ] || fail "the dialog is not placed by the rule"
answer "$title_open" "$scratch/in/favicon.ico"
answer "$title_bmp" "$scratch/out/favicon.bmp"
wait_file "$scratch/out/favicon.bmp" || fail "no favicon.bmp"
sleep 0.5
shot 4-icon-converted
cmp "$scratch/out/favicon.bmp" "$scratch/ref/favicon.bmp" || fail "favicon.bmp differs from the Linux converter's"
echo "favicon.bmp: same bytes as vardello-convert on Linux"

# An executable: the .ico dialog first, then the .bmp one.
keys alt+o
answer "$title_open" "$scratch/in/winemine.exe"
answer "$title_ico" "$scratch/out/winemine.ico"
answer "$title_bmp" "$scratch/out/winemine.bmp"
wait_file "$scratch/out/winemine.bmp" || fail "no winemine.bmp"
sleep 0.5
shot 5-executable-converted
cmp "$scratch/out/winemine.ico" "$scratch/ref/winemine.ico" || fail "winemine.ico differs"
cmp "$scratch/out/winemine.bmp" "$scratch/ref/winemine.bmp" || fail "winemine.bmp differs"
echo "winemine.ico, winemine.bmp: same bytes as vardello-convert on Linux"

# A name outside the Western code page, typed into the dialogs: the program's names are UTF-8.
keys alt+o
answer "$title_open" "$scratch/in/$cyrillic.ico"
window_named "$title_bmp" >/dev/null || fail "no bitmap dialog after $cyrillic.ico"
sleep 1
# The proposed name is the source's, not "??????.bmp".
shot 6-cyrillic-proposed
answer "$title_bmp" "$scratch/out/$cyrillic.bmp"
wait_file "$scratch/out/$cyrillic.bmp" || { shot "no-cyrillic"; fail "no $cyrillic.bmp"; }
sleep 0.5
shot 6-cyrillic-converted
cmp "$scratch/out/$cyrillic.bmp" "$scratch/ref/favicon.bmp" || fail "$cyrillic.bmp differs from the Linux converter's favicon.bmp"
echo "$cyrillic.bmp: same bytes as vardello-convert on Linux"
# A CJK name in, an accented one out.
keys alt+o
answer "$title_open" "$scratch/in/$cjk.ico"
answer "$title_bmp" "$scratch/out/$accented.bmp"
wait_file "$scratch/out/$accented.bmp" || { shot "no-accented"; fail "no $accented.bmp"; }
cmp "$scratch/out/$accented.bmp" "$scratch/ref/favicon.bmp" || fail "$accented.bmp differs from the Linux converter's favicon.bmp"
echo "$cjk.ico to $accented.bmp: same bytes as vardello-convert on Linux"

# An undecodable icon: the error box, and no bitmap dialog after it.
keys alt+o
answer "$title_open" "$scratch/in/broken.ico"
box=$(window_named "Vardello") || { shot "no-error-box"; fail "no error box"; }
shot 7-error-box
keys Return
no_window_named "Vardello" || fail "the error box stayed"
xdotool search --onlyvisible --name "^$title_bmp\$" >/dev/null 2>&1 && fail "a bitmap dialog followed the error"

# Moved by dragging its title bar 80 pixels left and 50 down.
xdotool mousemove $((x + 60)) $((y + 10)); sleep 0.3
xdotool mousedown 1; sleep 0.3
for step in 1 2 3 4 5 6 7 8 9 10; do xdotool mousemove $((x + 60 - 8 * step)) $((y + 10 + 5 * step)); sleep 0.05; done
xdotool mouseup 1; sleep 0.5
read -r mx my <<<"$(position "$main")"
echo "moved to $mx,$my"
[ "$mx" -eq $((x - 80)) ] && [ "$my" -eq $((y + 50)) ] || fail "the drag did not move the window by 80 left, 50 down"
shot 8-moved
keys alt+x
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "Alt+X did not end the program"

# The stored position: REG_DWORD under the machine's key, or the user's where that is refused.
query=$(wine reg query 'HKLM\Software\Morlanth\Vardello' </dev/null 2>/dev/null || wine reg query 'HKCU\Software\Morlanth\Vardello' </dev/null)
echo "$query" | tr -d '\r' | grep -E 'Screen (Left|Top)'
left=$(echo "$query" | tr -d '\r' | sed -n 's/.*Screen Left *REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p')
top=$(echo "$query" | tr -d '\r' | sed -n 's/.*Screen Top *REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p')
[ -n "$left" ] && [ -n "$top" ] || fail "no REG_DWORD Screen Left and Screen Top"
[ $((16#$left)) -eq "$mx" ] && [ $((16#$top)) -eq "$my" ] || fail "stored $((16#$left)),$((16#$top)), closed at $mx,$my"

# The next start opens there; O without Alt clicks O.K while a button has the focus; Alt+F4
# ends it.
open_program
read -r nx ny <<<"$(position "$main")"
echo "next start at $nx,$ny"
shot 9-restarted
[ "$nx" -eq "$mx" ] && [ "$ny" -eq "$my" ] || fail "the next start is not where the window was closed"
xdotool mousemove $((nx + border + cw / 2)) $((ny + h - border - ch * 2 / 3))
keys o
window_named "$title_open" >/dev/null || fail "O on a button did not click O.K"
keys Escape
no_window_named "$title_open" || fail "the open dialog did not cancel"
keys alt+F4
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "Alt+F4 did not end the program"

# At 144 pixels per inch (150 %): the program is DPI aware, so the system tells it the icon size
# of that display (48) and the fonts' true size, and it lays the window out at that scale rather
# than being stretched into a blur.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
"$linux_converter" --depth 32 --icon-size 48 -o "$scratch/ref/favicon-48.bmp" "$scratch/in/favicon.ico"
open_program
read -r w144 h144 <<<"$(outer_size "$main")"
echo "at 144 dpi the window is ${w144}x$h144 (${w}x$h at 96)"
[ "$w144" -ge $(( w * 13 / 10 )) ] && [ "$h144" -ge $(( h * 13 / 10 )) ] || { shot "dpi-144-small"; fail "the window did not grow with the display's scale"; }
read -r x144 y144 <<<"$(position "$main")"
xdotool mousemove $((x144 + w144 / 2)) $((y144 + h144 / 3))
keys alt+o
answer "$title_open" "$scratch/in/favicon.ico"
answer "$title_bmp" "$scratch/out/favicon-144.bmp"
wait_file "$scratch/out/favicon-144.bmp" || fail "no favicon-144.bmp"
sleep 0.5
shot 10-dpi-144-converted
cmp "$scratch/out/favicon-144.bmp" "$scratch/ref/favicon-48.bmp" || fail "at 144 dpi the bitmap is not the 48 x 48 one"
echo "at 144 dpi: a 48 x 48 bitmap, the same bytes as vardello-convert --icon-size 48 on Linux"
keys alt+F4
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
echo "PASS"
