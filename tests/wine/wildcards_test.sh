#!/usr/bin/env bash
# The Windows converter (under Wine) given wildcards as cmd passes them on, unexpanded: the
# program expands them itself, and a pattern that matches nothing names itself as a missing file.
# Usage: wildcards_test.sh WINE WINDOWS_CONVERTER CORPUS
set -euo pipefail
wine=$1 convert=$2 corpus=$3
work=$(mktemp -d /tmp/vardello-wildcards-XXXXXX)
trap 'rm -rf "$work"' EXIT
for name in a b ab; do cp "$corpus/ico/nsis-llama-blue.ico" "$work/$name.ico"; done
cd "$work"
failed=0
expect() {  # expect WHAT FILE...
  local what=$1; shift
  for f in "$@"; do [ -s "$f" ] || { echo "FAIL: $what: no $f"; failed=1; }; done
}
"$wine" "$convert" '?.ico' </dev/null
expect "?.ico" a.bmp b.bmp
[ -e ab.bmp ] && { echo "FAIL: ?.ico took ab.ico"; failed=1; }
"$wine" "$convert" --format png '*.ico' </dev/null
expect "*.ico" a.png b.png ab.png
set +e
err=$("$wine" "$convert" 'none*.ico' 2>&1 </dev/null)
status=$?
set -e
[ "$status" = 1 ] && [[ "$err" == *"none*.ico: Cannot open file none*.ico"* ]] || { echo "FAIL: none*.ico gave $status: $err"; failed=1; }
[ $failed = 0 ] && echo "ok: ?.ico, *.ico and a pattern matching nothing"
exit $failed
