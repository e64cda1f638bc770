#!/usr/bin/env bash
# Runs one command on a private X display (Xvfb, 1024x768x24) with its own
# D-Bus session and AT-SPI accessibility bus, so that a GUI program and an
# AT-SPI checker (nvgui.py) can meet there; everything started here is
# stopped by its process id when the command ends.
#
#   tests/gui-support/run-gui.sh <command> [args...]
#
# Exit status: the command's; 77 (ctest SKIP_RETURN_CODE) when Xvfb or D-Bus
# is not installed. Xvfb picks a free display number itself (-displayfd), so
# several GUI tests may run at the same time.
set -u

command -v Xvfb >/dev/null 2>&1 || { echo "run-gui: Xvfb not installed, skipping" >&2; exit 77; }
command -v dbus-launch >/dev/null 2>&1 || { echo "run-gui: dbus-launch not installed, skipping" >&2; exit 77; }

tmp=$(mktemp -d)
xvfb_pid=
bus_pid=
atspi_pid=
cleanup() {
    [ -n "$atspi_pid" ] && kill "$atspi_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
    echo "run-gui: Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"

# A session bus and the accessibility bus for this run only. The
# accessibility bus names its socket after the display number, and runs in
# different network namespaces may be given the same number, so each run
# keeps its sockets in a runtime folder of its own.
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
eval "$(dbus-launch --sh-syntax)"
bus_pid=${DBUS_SESSION_BUS_PID:-}
export NO_AT_BRIDGE=0
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    atspi_pid=$!
    # On a loaded machine the accessibility bus can take seconds to answer;
    # a program that starts before it does runs without accessibility and a
    # checker cannot see it. Wait (bounded) until the bus hands out its address.
    ready=
    for _ in $(seq 1 150); do
        if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
               org.a11y.Bus.GetAddress >/dev/null 2>&1; then
            ready=1
            break
        fi
        kill -0 "$atspi_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        echo "run-gui: the accessibility bus did not come up" >&2
        exit 1
    fi
fi

"$@"
exit $?
