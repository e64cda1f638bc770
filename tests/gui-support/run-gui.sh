#!/usr/bin/env bash
# Runs one command on a private X display (Xvfb, 1024x768x24) with its own
# D-Bus session and AT-SPI accessibility bus, so that a GUI program and an
# AT-SPI checker (nvgui.py) can meet there; everything started here is
# stopped by its process id when the command ends.
#
#   tests/gui-support/run-gui.sh <command> [args...]
#
# Exit status: the command's; 77 (ctest SKIP_RETURN_CODE) when Xvfb or D-Bus
# is not installed.
set -u

if [ "${NV_GUI_INSIDE:-}" != 1 ]; then
    command -v xvfb-run >/dev/null 2>&1 || { echo "run-gui: xvfb-run not installed, skipping" >&2; exit 77; }
    command -v dbus-launch >/dev/null 2>&1 || { echo "run-gui: dbus-launch not installed, skipping" >&2; exit 77; }
    export NV_GUI_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

# Inside the X server: a session bus and the accessibility bus for this run only.
eval "$(dbus-launch --sh-syntax)"
bus_pid=${DBUS_SESSION_BUS_PID:-}
export NO_AT_BRIDGE=0 GTK_MODULES="${GTK_MODULES:-}"
atspi_pid=
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    atspi_pid=$!
    sleep 0.5
fi

"$@"
status=$?

[ -n "$atspi_pid" ] && kill "$atspi_pid" 2>/dev/null
[ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
exit $status
