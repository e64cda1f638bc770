#!/usr/bin/env bash
# Runs one command on a private X display (Xvfb, 1024x768x24) with its own
# D-Bus session and AT-SPI accessibility bus, so that a GUI program and an
# AT-SPI checker (nvgui.py) can meet there; everything started here is
# stopped by its process id, and waited for, when the command ends.
#
#   tests/gui-support/run-gui.sh <command> [args...]
#
# Exit status: the command's; 77 (ctest SKIP_RETURN_CODE) when Xvfb, D-Bus or
# xdpyinfo is not installed. Several GUI tests may run at the same time, also
# in different network namespaces (see pick_display below).
set -u

command -v Xvfb >/dev/null 2>&1 || { echo "run-gui: Xvfb not installed, skipping" >&2; exit 77; }
command -v dbus-launch >/dev/null 2>&1 || { echo "run-gui: dbus-launch not installed, skipping" >&2; exit 77; }
command -v xdpyinfo >/dev/null 2>&1 || { echo "run-gui: xdpyinfo not installed, skipping" >&2; exit 77; }

tmp=$(mktemp -d)
xvfb_pid=
bus_pid=
atspi_pid=
# Stops one process and waits (bounded) until it is gone: an X server that is
# still exiting removes its socket file and lock after the next run took the
# same display number.
stop() { # <pid>
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 1 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
cleanup() {
    [ -n "$atspi_pid" ] && stop "$atspi_pid"
    [ -n "$bus_pid" ] && stop "$bus_pid"
    [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
    rm -rf "$tmp"
}
trap cleanup EXIT

# The display number. Xvfb's -displayfd tries numbers only against the X
# sockets of its own network namespace, so an Xvfb in every fresh lab
# namespace takes :0, the same number as Xvfbs in other labs and on the
# host; they then share /tmp/.X11-unix/X0 and the keymap files the servers
# compile per display number. A number given on the command line makes Xvfb
# hold the machine-wide lock /tmp/.X<n>-lock (same /tmp and process ids in
# every lab), so each server gets a number of its own: try numbers from one
# drawn from our process id, away from the low ones that -displayfd servers
# take, until one starts (bounded).
# -noreset: the server is not rebuilt each time its last client leaves (the
# readiness probe below is such a client).
display=
first=$((100 + $$ % 800))
for n in $(seq "$first" $((first + 39))); do
    Xvfb ":$n" -noreset -screen 0 1024x768x24 -nolisten tcp 2>"$tmp/xvfb.log" &
    xvfb_pid=$!
    # Ready means: it accepts a connection. Bounded, 15 s per number.
    for _ in $(seq 1 150); do
        if xdpyinfo -display ":$n" >/dev/null 2>&1; then
            display=$n
            break
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$display" ] && break
    stop "$xvfb_pid"
    xvfb_pid=
    # Another server holds this number (its lock, or its socket in this
    # namespace): the next one. Anything else is a failure to report.
    grep -q -e 'already active' -e 'Cannot establish any listening sockets' "$tmp/xvfb.log" || break
done
if [ -z "$display" ]; then
    echo "run-gui: Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"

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
