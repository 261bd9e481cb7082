#!/usr/bin/env bash
# The window through AT-SPI, as Orca reads it: the real program under Xvfb with Qt's bridge on,
# in a private D-Bus session whose accessibility bus at-spi2-core starts on demand.
# Usage: VARDELLO_VERSION=x.yy access_test.sh PATH/TO/vardello
# A missing tool is a failure: make test installs at-spi2-core and python3-pyatspi.
set -euo pipefail
program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
if [ -z "${VARDELLO_ACCESS_INNER:-}" ]; then
  for need in xvfb-run dbus-run-session; do
    command -v "$need" >/dev/null || { echo "FAIL: missing $need (make test installs it)"; exit 1; }
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "FAIL: no pyatspi (Debian's python3-pyatspi)"; exit 1; }
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- env VARDELLO_ACCESS_INNER=1 "$0" "$@"
fi
scratch=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR=$scratch/runtime XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$program" & pid=$!
/usr/bin/python3 "$here/access_test.py" "Vardello v${VARDELLO_VERSION:?the project version, as ctest sets it}"
echo "access: all checks passed"
