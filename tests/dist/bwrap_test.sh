#!/usr/bin/env bash
# The thumbnailer as GNOME runs it: the Exec line of vardello.thumbnailer under bubblewrap, with
# nothing but /usr, the /lib* folders and /etc/ld.so.cache read-only, no HOME, no network, no
# display, the input read-only at a /tmp name with another extension and the output folder as
# /tmp. The PNG must be the one the converter writes outside the sandbox, no larger than asked.
#   bwrap_test.sh VARDELLO_CONVERT PNG_PIXELS THUMBNAILER_FILE CORPUS_DIR
# Exit status 77 (skipped) only when this machine cannot create the namespaces.
set -euo pipefail
CONVERTER=$(realpath "$1") PIXELS=$(realpath "$2") ENTRY=$3 CORPUS=$4

command -v bwrap >/dev/null || { echo "bwrap is missing (Debian's bubblewrap; make test installs it)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vardello-bwrap.XXXXXX")
trap 'rm -rf "$work"' EXIT

sandbox=(bwrap --ro-bind /usr /usr --ro-bind /etc/ld.so.cache /etc/ld.so.cache)
for dir in /lib /lib32 /lib64 /libx32; do
    if [[ -L $dir ]]; then sandbox+=(--symlink "$(readlink "$dir")" "$dir")
    elif [[ -d $dir ]]; then sandbox+=(--ro-bind "$dir" "$dir"); fi
done
# Outside /usr, which is bound whole: the build's program at a path of its own.
# A fresh /proc and /dev, as GNOME gives (and AddressSanitizer needs); no host file but these.
sandbox+=(--ro-bind "$CONVERTER" /opt/vardello/bin/vardello-convert --proc /proc --dev /dev
          --unshare-all --die-with-parent --clearenv --setenv PATH /opt/vardello/bin:/usr/bin --chdir /)

if ! probe=$("${sandbox[@]}" /opt/vardello/bin/vardello-convert --version 2>&1); then
    echo "SKIP: this machine cannot create the sandbox's namespaces: $probe"
    exit 77
fi

# The command the entry gives, %s %o %i filled in as a client fills them.
exec_line=$(sed -n 's/^Exec=//p' "$ENTRY")
[[ $exec_line == *%s* && $exec_line == *%o* && $exec_line == *%i* ]] || { echo "FAIL: Exec line '$exec_line'"; exit 1; }
command_for() { # SIZE OUTPUT INPUT
    local line=${exec_line//%s/$1}
    line=${line//%o/$2}
    echo "${line//%i/$3}"
}

failures=0
# source, size, extension of the name it is bound at, the PNG's size (none: no icon, exit 1)
while read -r source size extension outcome; do
    [[ -z $source || $source == \#* ]] && continue
    out=$work/out-$size-${source//\//_}
    mkdir -p "$out" "$work/outside"
    inside=/tmp/gnome-desktop-file-to-thumbnail.$extension
    read -ra command <<<"$(command_for "$size" /tmp/gnome-desktop-thumbnailer.png "$inside")"
    status=0
    log=$("${sandbox[@]}" --bind "$out" /tmp --ro-bind "$CORPUS/$source" "$inside" "${command[@]}" 2>&1) || status=$?
    if [[ $outcome == none ]]; then
        if ((status == 1)) && [[ -n $log ]]; then echo "ok: $source has no icon: $log"
        else echo "FAIL: $source (no icon) gave exit status $status: $log"; failures=$((failures + 1)); fi
        continue
    fi
    if ((status != 0)); then
        echo "FAIL: $source at $size in the sandbox: exit status $status: $log"
        failures=$((failures + 1))
        continue
    fi
    expected=$work/outside/$size-${source//\//_}.png
    "$CONVERTER" --thumbnail "$size" -o "$expected" "$CORPUS/$source"
    read -r width height distinct opaque hash < <("$PIXELS" "$out/gnome-desktop-thumbnailer.png") || {
        echo "FAIL: $source at $size: no PNG"; failures=$((failures + 1)); continue; }
    read -r _ _ _ _ expected_hash < <("$PIXELS" "$expected")
    problems=()
    ((width <= size && height <= size)) || problems+=("${width}x$height is larger than $size")
    [[ ${width}x$height == "$outcome" ]] || problems+=("${width}x$height, not $outcome")
    ((distinct > 1 && opaque > 0)) || problems+=("no picture: $distinct colours, $opaque opaque pixels")
    [[ $hash == "$expected_hash" ]] || problems+=("pixels differ from the converter's outside the sandbox")
    if ((${#problems[@]})); then
        echo "FAIL: $source at $size: ${problems[*]}"
        failures=$((failures + 1))
    else
        echo "ok: $source at $size as .$extension: ${width}x$height, $distinct colours"
    fi
done <<'CASES'
exe/wine32-winemine.exe            128 dat 128x128
exe/wine64-joy.cpl                 256 bin 256x256
exe/wine32-comdlg32.dll            48  exe 48x48
exe/r2-anim8.exe                   128 ico 32x32
exe/nsis-stub-zlib-x86-ansi.exe    16  dat 16x16
exe/nsis-ui-modern.exe             128 dat none
ico/lazarus-jsonclient.ico         256 exe 256x256
ico/lazarus-jsonclient.ico         128 png 128x128
ico/nsis-nsis-menu.ico             128 dat 128x128
ico/lazarus-lazarus.ico            32  tmp 32x32
CASES
exit $((failures > 0))
