#!/usr/bin/env bash
# Runs a Windows program under Wine on a private X display: the display
# comes from tests/gui-support/run-gui.sh, the Wine prefix is one kept for
# windowed tests, whose server (and with it Wine's desktop process) is
# started on that display and stopped before the display goes.
#
#   tests/ui/win32/run-wine-gui.sh <program.exe> [args...]
#
# Exit status: the program's; 77 (ctest's skip) when Xvfb or Wine is missing.
# Runs of this script wait for each other (the prefix's server belongs to
# one display at a time).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)

if [ "${1:-}" != --on-display ]; then
    [ -x /usr/lib/wine/wine64 ] || { echo "run-wine-gui: Wine not installed, skipping" >&2; exit 77; }
    exec "$root/tests/gui-support/run-gui.sh" "$0" --on-display "$@"
fi
shift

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
    "$root/scripts/wine-prefix.sh" stop
    /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
    "$root/scripts/wine-prefix.sh" start >/dev/null
fi
"$root/cmake/wine-exec.sh" "$@"
status=$?
"$root/scripts/wine-prefix.sh" stop
/usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
exit $status
