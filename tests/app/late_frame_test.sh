#!/usr/bin/env bash
# A window manager that reports the frame late, as a loaded one does: the real program under Xvfb
# with no window manager, and the frame extents set on its window by this script only after it
# was mapped and placed. The window must then be centred again by its outer size, and Alt+X must
# store the outer corner from the reported frame, not the client area's corner.
# Usage: late_frame_test.sh PATH/TO/vardello
set -euo pipefail
program=$(realpath "$1")
if [ -z "${VARDELLO_LATE_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env VARDELLO_LATE_INNER=1 "$0" "$@"
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
export XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
hive=$XDG_STATE_HOME/vardello/registry.reg

client_at() {  # the client area's corner, "x y"
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'
}
settles() {  # settles WINDOW "x y": waits up to 5 s for the client area to be there
  for _ in $(seq 50); do [ "$(client_at "$1")" = "$2" ] && return 0; sleep 0.1; done
  return 1
}

"$program" & pid=$!
main=
for _ in $(seq 100); do
  main=$(xdotool search --onlyvisible --name '^Vardello v' 2>/dev/null | head -1 || true)
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || fail "no main window"
# No frame yet: centred by the client size alone.
settles "$main" "$(((1024 - 299) / 2)) $(((768 - 185) / 2))" || fail "first placement at $(client_at "$main")"
sleep 0.5
# The frame arrives: 4 pixels each side, a title bar of 20.
xprop -id "$main" -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS 4,4,20,4
left=$(((1024 - (299 + 8)) / 2)) top=$(((768 - (185 + 24)) / 2))
settles "$main" "$((left + 4)) $((top + 20))" || fail "not centred again by the outer size: $(client_at "$main")"

xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+x
wait "$pid" || fail "exit code $?"
grep -qx "\"Screen Left\"=dword:$(printf %08x "$left")" "$hive" || { cat "$hive" >&2; fail "Screen Left is not $left"; }
grep -qx "\"Screen Top\"=dword:$(printf %08x "$top")" "$hive" || { cat "$hive" >&2; fail "Screen Top is not $top"; }
echo "late frame: all checks passed"
