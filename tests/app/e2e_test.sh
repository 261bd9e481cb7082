#!/usr/bin/env bash
# The real window program under Xvfb, driven with xdotool as a person would: Enter on "&O.K", a
# real icon typed into the open dialog, the proposed .bmp name accepted in a folder of ours,
# Alt+X; then the hive must hold the position, and the next start must put the window there.
# Usage: VARDELLO_VERSION=x.yy e2e_test.sh PATH/TO/vardello CORPUS_DIR
#   VARDELLO_E2E_SCREENSHOT=file.png keeps a picture of the window after the conversion;
#   a window manager (openbox) is used when installed, so the frame, Alt+F4 and the outer-corner
#   rule are checked too (VARDELLO_E2E_WM=none runs without); without one the window has no
#   frame and the checks still hold.
set -euo pipefail

program=$(realpath "$1")
corpus=$(realpath "$2")

if [ -z "${VARDELLO_E2E_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env VARDELLO_E2E_INNER=1 "$0" "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_STATE_HOME="$scratch/state"
# Qt's file dialog keeps its own history under the configuration folder: a fresh one each run.
export XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
mkdir -p "$scratch/out"
hive="$XDG_STATE_HOME/vardello/registry.reg"
title="Vardello v${VARDELLO_VERSION:?the project version, as ctest sets it}"

fail() { echo "FAIL: $*" >&2; exit 1; }

wm=
if [ "${VARDELLO_E2E_WM:-openbox}" != none ] && command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  trap 'kill $wm 2>/dev/null || true; rm -rf "$scratch"' EXIT
  for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
  sleep 1  # it announces itself before it is ready to take windows
fi

# The one window with exactly this title, waited for.
window_named() {
  local name=$1 id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$(printf '%s' "$name" | sed 's/[].[*^$()+?{}|\\]/\\&/g')\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

gone() {
  local id=$1
  for _ in $(seq 100); do
    xdotool getwindowname "$id" >/dev/null 2>&1 || return 0
    xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  return 1
}

press_in() {  # press_in WINDOW KEYS...: the keys as typed while WINDOW has the focus
  local id=$1; shift
  if [ -n "$wm" ]; then xdotool windowactivate --sync "$id"; else xdotool windowfocus --sync "$id"; fi
  xdotool key --clearmodifiers "$@"
}

# The frame extents left, right, top, bottom (zeros without a window manager).
extents_of() {
  local e
  e=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ,)
  echo "${e:-0 0 0 0}"
}

# The corner of the window's outer frame, "x y": what Left and Top mean.
position_of() {
  local x y l r t b
  read -r x y < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
  read -r l r t b < <(extents_of "$1")
  echo "$((x - l)) $((y - t))"
}

# --- first run ---------------------------------------------------------------------------
cd "$scratch/out"
"$program" & pid=$!
main=$(window_named "$title") || { kill -0 "$pid" 2>/dev/null && echo "running" >&2; for w in $(xdotool search --name Vardello); do xwininfo -id $w | grep -E "xwininfo|Map State" >&2; done; xprop -root _NET_SUPPORTING_WM_CHECK _NET_CLIENT_LIST >&2; fail "no main window"; }

[ "$(xprop -id "$main" WM_NAME)" = "WM_NAME(STRING) = \"$title\"" ] || fail "WM_NAME: $(xprop -id "$main" WM_NAME)"
[ "$(xprop -id "$main" _NET_WM_NAME)" = "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ] || fail "_NET_WM_NAME: $(xprop -id "$main" _NET_WM_NAME)"
xprop -id "$main" WM_CLASS | grep -q '"Vardello"$' || fail "WM_CLASS: $(xprop -id "$main" WM_CLASS)"
read -r width height < <(xwininfo -id "$main" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
[ "$width x $height" = "299 x 185" ] || fail "client size $width x $height"
# Waits up to 5 s for WINDOW's outer corner to reach "x y" as computed by the command given, and
# prints that place: the frame is known only after the window manager has framed it, and the
# window is placed again then.
settles_at() {
  local id=$1 expected; shift
  for _ in $(seq 50); do
    expected=$("$@")
    [ "$(position_of "$id")" = "$expected" ] && { echo "$expected"; return 0; }
    sleep 0.1
  done
  echo "$expected"
  return 1
}
centred_main() {
  local l r t b
  read -r l r t b < <(extents_of "$main")
  echo "$(((1024 - (299 + l + r)) / 2)) $(((768 - (185 + t + b)) / 2))"
}
placed_dialog() {
  local dw dh l r t b
  read -r dw dh < <(xwininfo -id "$open" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  read -r l r t b < <(extents_of "$open")
  echo "$(((1024 - (dw + l + r)) / 2)) $(((768 - (dh + t + b)) / 3))"
}

# Nothing stored yet: centred on the screen by the outer size.
centred=$(settles_at "$main" centred_main) || fail "not centred: $(position_of "$main"), not $centred"

# Enter on the focused "&O.K" opens the open dialog.
press_in "$main" Return
open=$(window_named 'Select ICON or EXE file for taking a snap!') || fail "no open dialog"
sleep 0.5  # the dialog lists its folder in the background, as a person would wait for
# Placed centred across and a third down the monitor, by its outer size.
wanted=$(settles_at "$open" placed_dialog) || { xwininfo -id "$open" >&2; xprop -id "$open" _NET_FRAME_EXTENTS WM_NORMAL_HINTS >&2; fail "open dialog at $(position_of "$open"), not $wanted"; }
press_in "$open" ctrl+a
xdotool type --delay 5 "$corpus/ico/nsis-llama-blue.ico"
sleep 0.3
xdotool key Return
# A completion list may take the first Enter.
sleep 0.5
if xdotool search --onlyvisible --name '^Select ICON or EXE file' >/dev/null 2>&1; then xdotool key Return; fi

save=$(window_named 'Select directory and name for saving the BMP file.') || fail "no .bmp save dialog"
sleep 0.5
# Our folder typed in front of the proposed name: the file lands under that name only if the
# proposal was exactly it.
press_in "$save" Home
xdotool type --delay 5 "$scratch/out/"
sleep 0.3
xdotool key Return
gone "$save" || fail "save dialog still open"

bmp="$scratch/out/nsis-llama-blue.bmp"
for _ in $(seq 50); do [ -s "$bmp" ] && break; sleep 0.1; done
[ -f "$bmp" ] || { ls -la "$scratch/out" >&2; fail "no $bmp"; }
[ "$(stat -c %s "$bmp")" = 4150 ] || fail "size $(stat -c %s "$bmp")"
[ "$(head -c 2 "$bmp")" = BM ] || fail "not a BMP"

if [ -n "${VARDELLO_E2E_SCREENSHOT:-}" ]; then
  sleep 0.3
  read -r x y < <(position_of "$main")
  read -r l r t b < <(extents_of "$main")
  import -window root -crop "$((299 + l + r + 40))x$((185 + t + b + 40))+$((x - 20))+$((y - 20))" +repage \
    "$VARDELLO_E2E_SCREENSHOT"
fi

# Moved by the user, then Alt+X: the position is stored and the program ends with 0.
xdotool windowmove --sync "$main" 100 80 || xdotool windowmove "$main" 100 80
sleep 0.5
read -r left top < <(position_of "$main")
[ "$left" != "${centred% *}" ] || fail "the window did not move"
press_in "$main" alt+x
wait "$pid" || fail "exit code $?"
grep -qx "\"Screen Left\"=dword:$(printf %08x "$left")" "$hive" || { cat "$hive" >&2; fail "Screen Left is not $left"; }
grep -qx "\"Screen Top\"=dword:$(printf %08x "$top")" "$hive" || { cat "$hive" >&2; fail "Screen Top is not $top"; }

# --- second run: opens where the first one was closed -----------------------------------------
"$program" & pid=$!
main=$(window_named "$title") || fail "no main window at the second start"
stored_pair() { echo "$left $top"; }
settles_at "$main" stored_pair >/dev/null || fail "not restored: $(position_of "$main"), not $left $top"
if [ -n "$wm" ]; then
  press_in "$main" alt+F4            # the window manager's close
else
  press_in "$main" Tab Return        # Tab to "E&xit", Enter clicks it
fi
wait "$pid" || fail "exit code $? at the second close"
grep -qx "\"Screen Left\"=dword:$(printf %08x "$left")" "$hive" || fail "second store"

# --- a measuring run: ends by itself after its first frame, with 0, the hive untouched --------
cp "$hive" "$scratch/hive.before"
VARDELLO_EXIT_AFTER_FIRST_FRAME=1 timeout 20 "$program" || fail "measuring run: exit code $?"
cmp -s "$hive" "$scratch/hive.before" || fail "the measuring run changed the hive"
# --- "Open with": a file on the command line is converted as a drop is ---------------------------
# An executable in capitals on a CD, started from another folder: the .ico and .bmp dialogs open
# beside it with its names proposed; Enter takes each.
mkdir -p "$scratch/cdrom"
cp "$corpus/exe/wine32-winemine.exe" "$scratch/cdrom/SETUP.EXE"
# Named from here as a shell user would, relative to the working folder.
"$program" ../cdrom/SETUP.EXE & pid=$!
main=$(window_named "$title") || fail "no main window with a file argument"
ico_save=$(window_named 'Select directory and name for saving the (snatched!) ICO file.') ||
  fail "no .ico dialog for SETUP.EXE"
sleep 0.5
press_in "$ico_save" Return
gone "$ico_save" || fail ".ico dialog still open"
save=$(window_named 'Select directory and name for saving the BMP file.') || fail "no .bmp dialog after the .ico"
sleep 0.5
if [ -n "${VARDELLO_E2E_SETUP_SCREENSHOT:-}" ]; then
  import -window root "$VARDELLO_E2E_SETUP_SCREENSHOT"
fi
press_in "$save" Return
gone "$save" || fail ".bmp dialog still open"
for _ in $(seq 50); do [ -s "$scratch/cdrom/SETUP.bmp" ] && break; sleep 0.1; done
ls "$scratch/out" | grep -q SETUP && fail "saved into the working folder: $(ls "$scratch/out")"
"$(dirname "$program")/vardello-convert" --ico -o "$scratch/expected.bmp" "$scratch/cdrom/SETUP.EXE" ||
  fail "vardello-convert on SETUP.EXE"
cmp "$scratch/cdrom/SETUP.ico" "$scratch/expected.ico" || fail "SETUP.ico is not the converter's"
cmp "$scratch/cdrom/SETUP.bmp" "$scratch/expected.bmp" || fail "SETUP.bmp is not the converter's"
if [ -n "${VARDELLO_E2E_SETUP_SCREENSHOT:-}" ]; then
  sleep 0.3
  import -window root "${VARDELLO_E2E_SETUP_SCREENSHOT%.png}-done.png"
fi
press_in "$main" alt+x
wait "$pid" || fail "exit code $? after the file argument's run"

# --help and --version need no window; a wrong option is a usage error.
"$program" --help | grep -q '^Usage: vardello \[FILE\]$' || fail "--help"
[ "$("$program" --version)" = "vardello ${VARDELLO_VERSION}" ] || fail "--version: $("$program" --version)"
set +e
"$program" --frobnicate 2>"$scratch/usage"; status=$?
set -e
[ "$status" = 2 ] && grep -q "^Try 'vardello --help'.$" "$scratch/usage" || fail "usage error: $status $(cat "$scratch/usage")"
echo "e2e: all checks passed"
