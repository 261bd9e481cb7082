#!/usr/bin/env bash
# The window program as a desktop finds it once installed: the icon at every size of the icon
# theme and scalable, a desktop entry that validates, takes the file (%f) and claims the icon and
# executable types that the thumbnailer lists, so that GLib's "Open with" offers it, and AppStream
# metainfo that validates.
#   install_test.sh BUILD_DIR SOURCE_DIR [PICTURES_DIR]
# PICTURES_DIR keeps the installed 48 and 256 icons over a grey ground, for a look.
set -uo pipefail
BUILD=$(realpath "$1") SOURCE=$(realpath "$2") PICTURES=${3:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for need in desktop-file-validate appstreamcli gio update-desktop-database identify convert; do
    command -v "$need" >/dev/null ||
        { echo "missing $need (Debian's desktop-file-utils, appstream, libglib2.0-bin, imagemagick; make test installs them)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vardello-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$BUILD" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
share=$work/prefix/share

for size in 16 22 24 32 48 64 128 256; do
    icon=$share/icons/hicolor/${size}x${size}/apps/vardello.png
    [[ -f $icon ]] || { fail "no $size x $size icon"; continue; }
    [[ $(identify -format '%w %h' "$icon") == "$size $size" ]] || fail "$icon is $(identify -format '%w x %h' "$icon")"
    # Transparent around the drawing, opaque in it.
    [[ $(convert "$icon" -format '%[fx:p[0,h/2].a] %[fx:p[w-1,h-1].a]' info:) == "0 1" ]] ||
        fail "$size x $size: alpha at the left edge and the picture's corner: $(convert "$icon" -format '%[fx:p[0,h/2].a] %[fx:p[w-1,h-1].a]' info:)"
done
cmp -s "$share/icons/hicolor/32x32/apps/vardello.png" "$SOURCE/app/icon/vardello.png" || fail "the 32 x 32 icon is not the window's"
cmp -s "$share/pixmaps/vardello.png" "$SOURCE/app/icon/vardello.png" || fail "pixmaps/vardello.png is not the window's icon"
svg=$share/icons/hicolor/scalable/apps/vardello.svg
convert -background none "$svg" -resize 64x64 "$work/svg.png" 2>"$work/svg.log" && [[ $(identify -format '%w' "$work/svg.png") == 64 ]] ||
    fail "the scalable icon does not render: $(cat "$work/svg.log")"

desktop=$share/applications/vardello.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
grep -qx 'Exec=vardello %f' "$desktop" || fail "Exec does not take the file: $(grep ^Exec= "$desktop")"
# One main category, of the desktop menus' registered main categories.
main=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' |
       grep -cxE 'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility')
[[ $main == 1 ]] || fail "$main main categories"
types() { sed -n "s/^MimeType=//p" "$1" | tr ';' '\n' | sed '/^$/d' | sort; }
[[ $(types "$desktop") == "$(types "$SOURCE/dist/vardello.thumbnailer")" ]] ||
    fail "the entry's types are not the thumbnailer's: $(diff <(types "$desktop") <(types "$SOURCE/dist/vardello.thumbnailer") | tr '\n' ' ')"

# "Open with" as GLib's file managers build it, from the installed entry (its TryExec found on
# the PATH).
update-desktop-database "$share/applications"
for type in application/x-ms-dos-executable image/vnd.microsoft.icon; do
    offered=$(PATH=$work/prefix/bin:$PATH XDG_DATA_HOME=$work/nohome XDG_DATA_DIRS=$share:/usr/share gio mime "$type" 2>&1)
    grep -q 'vardello.desktop' <<<"$offered" || fail "\"Open with\" does not offer vardello for $type: $offered"
done

metainfo=$share/metainfo/com.morlanth.Vardello.metainfo.xml
[[ -f $metainfo ]] || fail "no $metainfo"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
grep -q '<launchable type="desktop-id">vardello.desktop</launchable>' "$metainfo" || fail "the metainfo does not launch vardello.desktop"

if [[ -n $PICTURES ]]; then
    mkdir -p "$PICTURES"
    for size in 48 256; do
        convert -background '#c0c0c0' "$share/icons/hicolor/${size}x${size}/apps/vardello.png" -flatten "$PICTURES/icon-$size.png"
    done
fi
((failures == 0)) && echo "installed: icons at every size, desktop entry, metainfo"
exit $((failures > 0))
