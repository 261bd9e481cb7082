#!/usr/bin/env bash
# End to end with a real thumbnail service: our build installed to a scratch prefix, Xfce's
# tumblerd on a private D-Bus session whose XDG_DATA_DIRS hold the installed vardello.thumbnailer,
# asked over D-Bus for thumbnails of an executable and an icon file. The PNGs in the cache must
# hold the pixels of `vardello-convert --thumbnail 128`.
#   tumbler_test.sh BUILD_DIR PNG_PIXELS CORPUS_DIR
# Exit status 77 (skipped) only when this machine cannot start a private D-Bus session; a missing
# tool is a failure, since make test installs them.
set -euo pipefail
BUILD=$(realpath "$1") PIXELS=$(realpath "$2") CORPUS=$(realpath "$3")
TUMBLERD=$(ls /usr/lib/*/tumbler-1/tumblerd /usr/lib/tumbler-1/tumblerd 2>/dev/null | head -1 || true)
for need in "$TUMBLERD" dbus-daemon dbus-monitor gdbus md5sum; do
    [[ -n $need ]] && command -v "$need" >/dev/null ||
        { echo "missing ${need:-tumblerd} (Debian's tumbler, dbus-daemon, dbus-bin, libglib2.0-bin; make test installs them)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vardello-tumbler.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$BUILD" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
[[ -f $work/prefix/share/thumbnailers/vardello.thumbnailer ]] || { echo "FAIL: cmake --install put no vardello.thumbnailer"; exit 1; }

# Only the desktop-thumbnailer plugin (the one that runs .thumbnailer files), so that the pixbuf
# plugin, which also takes .ico files, cannot answer in our place.
mkdir -p "$work/config/tumbler" "$work/cache" "$work/runtime" "$work/files"
chmod 700 "$work/runtime"
{
    if [[ -r /etc/xdg/tumbler/tumbler.rc ]]; then sed 's/^Disabled=.*/Disabled=true/' /etc/xdg/tumbler/tumbler.rc; fi
    printf '\n[DesktopThumbnailer]\nDisabled=false\nPriority=0\nLocations=\nExcludes=\nMaxFileSize=0\n'
} >"$work/config/tumbler/tumbler.rc"

export HOME=$work/home XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/config
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/prefix/share:/usr/share XDG_RUNTIME_DIR=$work/runtime
export PATH=$work/prefix/bin:$PATH
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

if ! bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>&1); then
    echo "SKIP: no private D-Bus session can be started here: $bus"
    exit 77
fi
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")

service=org.freedesktop.thumbnails.Thumbnailer1
object=/org/freedesktop/thumbnails/Thumbnailer1
"$TUMBLERD" >"$work/tumblerd.log" 2>&1 &
pids+=($!)
# The service sends its signals to the caller alone: a monitor of the bus sees them.
dbus-monitor --session "type='signal',interface='$service'" >"$work/signals.log" 2>&1 &
pids+=($!)
# Ready when the service has its name and the monitor is one (it reports its own name first).
for ((i = 0; i < 200; ++i)); do
    grep -q member=NameLost "$work/signals.log" &&
        gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner "$service" 2>/dev/null | grep -q true && break
    sleep 0.05
done

# source, MIME type as a file manager would name it
cases=("exe/wine32-winemine.exe application/x-ms-dos-executable"
       "exe/r2-anim8.exe application/x-ms-dos-executable"
       "ico/nsis-nsis-menu.ico image/vnd.microsoft.icon"
       "ico/lazarus-jsonclient.ico image/vnd.microsoft.icon")
uris=() types=()
for row in "${cases[@]}"; do
    read -r source type <<<"$row"
    cp "$CORPUS/$source" "$work/files/"
    uris+=("'file://$work/files/${source##*/}'") types+=("'$type'")
done
join() { local IFS=,; echo "[$*]"; }
handle=$(gdbus call --session --dest "$service" --object-path "$object" --method "$service.Queue" \
    "$(join "${uris[@]}")" "$(join "${types[@]}")" normal default 0) ||
    { echo "FAIL: Queue: $handle"; cat "$work/tumblerd.log"; exit 1; }
handle=$(grep -oE '[0-9]+' <<<"$handle" | tail -1)
for ((i = 0; i < 400; ++i)); do
    grep -A1 'member=Finished' "$work/signals.log" | grep -qE "^ *uint32 $handle\$" && break
    sleep 0.05
done

failures=0
for row in "${cases[@]}"; do
    read -r source type <<<"$row"
    uri=file://$work/files/${source##*/}
    thumbnail=$XDG_CACHE_HOME/thumbnails/normal/$(printf %s "$uri" | md5sum | cut -d' ' -f1).png
    if [[ ! -s $thumbnail ]]; then
        echo "FAIL: no thumbnail of $source at $thumbnail"
        failures=$((failures + 1))
        continue
    fi
    "$BUILD/vardello-convert" --thumbnail 128 -o "$work/expected.png" "$work/files/${source##*/}"
    read -r width height distinct opaque hash < <("$PIXELS" "$thumbnail")
    read -r _ _ _ _ expected < <("$PIXELS" "$work/expected.png")
    if [[ $hash != "$expected" ]] || ((distinct < 2 || opaque == 0)); then
        echo "FAIL: $source: thumbnail ${width}x$height, $distinct colours, not the converter's pixels"
        failures=$((failures + 1))
    else
        echo "ok: $source: ${width}x$height, $distinct colours, the converter's pixels"
    fi
done
if ((failures)); then
    echo "--- D-Bus signals"; cat "$work/signals.log"; echo "--- tumblerd"; cat "$work/tumblerd.log"
fi
exit $((failures > 0))
