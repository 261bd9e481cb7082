#!/usr/bin/env bash
# The man pages render without a warning of groff, and the converter's page names every option
# its --help names.
#   man_test.sh DIST_DIR VARDELLO_CONVERT
set -uo pipefail
DIST=$1 CONVERTER=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for page in vardello-convert.1 vardello.1; do
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$DIST/$page" 2>"${TMPDIR:-/tmp}/man-warnings.$$") || fail "man -l $page"
    [[ -s ${TMPDIR:-/tmp}/man-warnings.$$ ]] && fail "$page: $(cat "${TMPDIR:-/tmp}/man-warnings.$$")"
    rm -f "${TMPDIR:-/tmp}/man-warnings.$$"
    grep -q '^NAME' <<<"$text" && grep -q '^SEE ALSO' <<<"$text" || fail "$page has no NAME or SEE ALSO section"
done

page=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$DIST/vardello-convert.1" 2>/dev/null)
help=$("$CONVERTER" --help) || fail "$CONVERTER --help"
while read -r option; do
    grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$page" || fail "--help names $option, the man page does not"
done < <(grep -oE '(^|[ ,[])--?[a-z][a-z-]*' <<<"$help" | sed 's/^[ ,[]*//' | sort -u)

((failures == 0)) && echo "man pages render and name every option"
exit $((failures > 0))
