#!/usr/bin/env bash
# The window program where there is no X11: on a Wayland session without XWayland (weston's
# headless backend on a private socket) it must run on Wayland itself, paint its window and end
# by itself after the first frame with 0; with no display at all it prints one line and ends with 1.
# Usage: wayland_test.sh PATH/TO/vardello [SCREENSHOT.png]
# A missing tool is a failure: make test installs weston and Qt's wayland plugin.
set -euo pipefail
program=$(realpath "$1")
screenshot=${2:-}

fail() { echo "FAIL: $*" >&2; exit 1; }
for need in weston weston-screenshooter convert; do
  command -v "$need" >/dev/null || fail "missing $need (Debian's weston, imagemagick; make test installs them)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vardello-wayland.XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY QT_QPA_PLATFORM WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config

# --- no display at all: one clear line, exit 1, no abort ---------------------------------------
set +e
"$program" >"$work/out" 2>"$work/err"
status=$?
set -e
[ "$status" = 1 ] || fail "with no display: exit $status: $(cat "$work/err")"
[ "$(cat "$work/err")" = "vardello: no display; vardello-convert needs none" ] || fail "with no display: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "with no display, on stdout: $(cat "$work/out")"

# --- weston, headless, no XWayland -------------------------------------------------------------
weston --backend=headless-backend.so --socket=vardello-test --width=800 --height=600 --use-pixman \
  --debug --idle-time=0 --no-config >"$work/weston.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -S "$work/vardello-test" ] && break; sleep 0.1; done
[ -S "$work/vardello-test" ] || { cat "$work/weston.log" >&2; fail "weston did not start"; }
export WAYLAND_DISPLAY=vardello-test
# Under the sanitizers: the Wayland client library and the plugin Qt loads for it keep buffers
# until exit, some in a module already unloaded by then, which no suppression can name. Our own
# code is leak-checked on the same paths under X.
[ -z "${ASAN_OPTIONS:-}" ] || export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"

# Ends by itself after its first frame: it ran on Wayland, painted, and stored nothing.
VARDELLO_EXIT_AFTER_FIRST_FRAME=1 timeout 30 "$program" >"$work/out" 2>"$work/err" ||
  fail "measuring run on Wayland: exit $?: $(cat "$work/err")"
[ ! -e "$XDG_STATE_HOME/vardello/registry.reg" ] || fail "the measuring run stored a position"

# A plain start, seen on the screen: the memo's white paper is there.
"$program" >"$work/out" 2>"$work/err" & app=$!
pids+=($app)
shot=
for _ in $(seq 150); do
  sleep 0.2
  kill -0 "$app" 2>/dev/null || fail "ended on Wayland: $(cat "$work/err")"
  rm -f "$work"/wayland-screenshot-*.png
  (cd "$work" && weston-screenshooter >/dev/null 2>&1) || continue
  shot=$(ls "$work"/wayland-screenshot-*.png 2>/dev/null | head -1)
  [ -n "$shot" ] || continue
  white=$(convert "$shot" -fill black +opaque white -format '%[fx:mean*w*h]' info:)
  # The memo alone is 299 x 144 pixels, most of them white.
  [ "${white%.*}" -gt 30000 ] && break
  shot=
done
[ -n "$shot" ] || fail "no window on the Wayland screen"
[ -z "$screenshot" ] || cp "$shot" "$screenshot"
kill "$app"
echo "wayland: all checks passed"
