#!/usr/bin/env bash
# The bash completion of vardello-convert, driven as bash's programmable completion drives it.
#   completion_test.sh COMPLETION_FILE VARDELLO_CONVERT
set -uo pipefail
COMPLETION=$(realpath "$1") CONVERTER=$(realpath "$2")
source /usr/share/bash-completion/bash_completion || { echo "bash-completion is missing"; exit 1; }
source "$COMPLETION"

failures=0
work=$(mktemp -d "${TMPDIR:-/tmp}/vardello-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/icons" && touch "$work/icons/a.ico" "$work/icons/b.exe"
cd "$work"

# Completes the last of WORDS (split as bash splits them, "=" a word of its own) and compares the
# sorted candidates with EXPECTED.
check() {
    local expected=$1; shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_LINE=${COMP_LINE// = /=}
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vardello_convert vardello-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$COMP_LINE' completes to '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "--format"                    vardello-convert --fo
check "bmp png"                     vardello-convert --format ''
check "png"                         vardello-convert --format p
check "bmp png"                     vardello-convert --format = ''
check "colours size"                vardello-convert --pick ''
check "colours"                     vardello-convert --pick = c
check "and average"                 vardello-convert --shrink ''
check "average"                     vardello-convert --shrink = av
check "1 16 24 32 4 8"              vardello-convert --depth ''
check "128"                         vardello-convert --thumbnail 12
check "1024"                        vardello-convert --thumbnail 10
check "256"                         vardello-convert --icon-size 25
check "512"                         vardello-convert --thumbnail 5
check "whole"                       vardello-convert --ico = ''
check "--ico --ico=whole --icon-size" vardello-convert --ic
check "icons/a.ico icons/b.exe"     vardello-convert --ico icons/
check "icons/a.ico icons/b.exe"     vardello-convert -o icons/
check ""                            vardello-convert --group ''

# Every option the converter's --help names is offered.
offered=" $(COMP_WORDS=(vardello-convert -) COMP_CWORD=1 COMP_LINE="vardello-convert -" COMP_POINT=18
    _vardello_convert vardello-convert - vardello-convert; echo "${COMPREPLY[*]}") "
help=$("$CONVERTER" --help) || { echo "FAIL: $CONVERTER --help"; exit 1; }
while read -r option; do
    [[ $offered == *" $option "* ]] || { echo "FAIL: $option of --help is not completed"; failures=$((failures + 1)); }
done < <(grep -oE '(^|[ ,[])--?[a-z][a-z-]*(=[a-z]+)?' <<<"$help" | sed 's/^[ ,[]*//' | sort -u)

((failures == 0)) && echo "every completion as expected"
exit $((failures > 0))
