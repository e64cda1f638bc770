#!/usr/bin/env bash
# Runs a Windows program under Wine on a private X display: the display
# comes from tests/gui-support/run-gui.sh, the Wine prefix is one kept for
# windowed tests, whose server (and with it Wine's desktop process) is
# started on that display and stopped before the display goes.
#
#   tests/ui/win32/run-wine-gui.sh <program.exe> [args...]
#   tests/ui/win32/run-wine-gui.sh --screenshots <folder> <program.exe> [args...]
#
# With --screenshots the program gets the folder (as a Windows path) as its
# last argument and shows windows for pictures: for each <name>.ready it
# writes there ("x y width height" of the window), this script saves the
# screen's part as <name>.png and answers with <name>.shot.
#
# Exit status: the program's; 77 (ctest's skip) when Xvfb or Wine (or, for
# screenshots, ImageMagick's import) is missing.
# Runs of this script wait for each other (the prefix's server belongs to
# one display at a time).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)

if [ "${1:-}" != --on-display ]; then
    [ -x /usr/lib/wine/wine64 ] || { echo "run-wine-gui: Wine not installed, skipping" >&2; exit 77; }
    if [ "${1:-}" = --screenshots ]; then
        command -v import >/dev/null 2>&1 || { echo "run-wine-gui: ImageMagick not installed, skipping" >&2; exit 77; }
    fi
    exec "$root/tests/gui-support/run-gui.sh" "$0" --on-display "$@"
fi
shift
shots=
if [ "${1:-}" = --screenshots ]; then
    mkdir -p "$2"
    shots=$(cd "$2" && pwd)
    shift 2
fi

export WINEPREFIX=${NV_WINE_GUI_PREFIX:-${TMPDIR:-/tmp}/nvwine-$(id -u)-gui}
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock -w 600 9 || { echo "run-wine-gui: the Wine prefix $WINEPREFIX stays busy" >&2; exit 1; }

# A server left from an earlier run belongs to an earlier display.
/usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
"$root/scripts/wine-prefix.sh" start >/dev/null
# Windows live on one Wine desktop of the screen's size, which draws their
# frames and title bars as Windows does: Xvfb has no window manager, and
# without one Wine waits two seconds for a manager at every hidden window.
# Set once per prefix; the desktop takes it when the server starts again.
if [ ! -e "$WINEPREFIX/.nv-desktop" ]; then
    "$root/cmake/wine-exec.sh" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
    "$root/cmake/wine-exec.sh" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
        >/dev/null 2>&1 && touch "$WINEPREFIX/.nv-desktop"
    "$root/scripts/wine-prefix.sh" stop --force
    /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
    "$root/scripts/wine-prefix.sh" start >/dev/null
fi
if [ -z "$shots" ]; then
    "$root/cmake/wine-exec.sh" "$@"
    status=$?
else
    rm -f "$shots"/*.ready "$shots"/*.shot
    "$root/cmake/wine-exec.sh" "$@" "Z:${shots//\//\\}" &
    program=$!
    # Bounded: the program gives up on a picture after 20 s; this loop
    # gives up on the program after 120 s.
    for _ in $(seq 1 1200); do
        for ready in "$shots"/*.ready; do
            [ -e "$ready" ] || continue
            name=$(basename "$ready" .ready)
            read -r x y w h <"$ready"
            import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/$name.png"
            rm -f "$ready"
            touch "$shots/$name.shot"
        done
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    kill "$program" 2>/dev/null
    wait "$program"
    status=$?
    rm -f "$shots"/*.shot
fi
"$root/scripts/wine-prefix.sh" stop --force
/usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
exit $status
