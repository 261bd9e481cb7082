#!/usr/bin/env bash
# The man pages render without a warning of groff, and each program's page names every option
# its --help names.
#   man_test.sh DIST_DIR VARDELLO_CONVERT [VARDELLO]
set -uo pipefail
DIST=$1 CONVERTER=$2 WINDOW=${3:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for page in vardello-convert.1 vardello.1; do
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$DIST/$page" 2>"${TMPDIR:-/tmp}/man-warnings.$$") || fail "man -l $page"
    [[ -s ${TMPDIR:-/tmp}/man-warnings.$$ ]] && fail "$page: $(cat "${TMPDIR:-/tmp}/man-warnings.$$")"
    rm -f "${TMPDIR:-/tmp}/man-warnings.$$"
    grep -q '^NAME' <<<"$text" && grep -q '^SEE ALSO' <<<"$text" || fail "$page has no NAME or SEE ALSO section"
done

same_options() {  # same_options PAGE PROGRAM
    local page help
    page=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$DIST/$1" 2>/dev/null)
    help=$("$2" --help) || fail "$2 --help"
    while read -r option; do
        grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$page" || fail "$2 --help names $option, $1 does not"
    done < <(grep -oE '(^|[ ,[])--?[a-z][a-z-]*' <<<"$help" | sed 's/^[ ,[]*//' | sort -u)
}
same_options vardello-convert.1 "$CONVERTER"
# The window program prints its help before it needs a display.
[[ -z $WINDOW ]] || same_options vardello.1 "$WINDOW"

((failures == 0)) && echo "man pages render and name every option"
exit $((failures > 0))
