#!/usr/bin/env bash
# The real windowed program in the lab: two simulated systems (ALPHA, BETA),
# nvupdate in the pc namespace on a private X display; a checker reads the
# window through AT-SPI, saves a screenshot, presses Cancel, and the program
# must then end by itself with status 0.
#
#   main-window.sh <general|oem> <nvupdate> <nvsim> <source root> <output folder>
#
# The OEM edition runs from a copy of the program named talvero.exe.
# Exit status 77 (skipped) without root, iproute2, Xvfb or pyatspi.
set -u
edition=$1 program=$2 nvsim=$3 root=$4 out=$5
lab_sh=$root/sim/lab/lab.sh

[ "$(id -u)" = 0 ] || { echo "main-window: the lab needs root; skipping" >&2; exit 77; }
command -v ip >/dev/null 2>&1 || { echo "main-window: no iproute2; skipping" >&2; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "main-window: no pyatspi; skipping" >&2; exit 77; }

work=$(mktemp -d /tmp/nv_gui_XXXXXX)
lab=$(bash "$lab_sh" newname)
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; done
    bash "$lab_sh" down "$lab" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 2)" || { echo "main-window: lab did not come up" >&2; exit 1; }

# Each simulator ends on its own after 3 minutes at the latest.
start_system() { # <host> <name>
    bash "$lab_sh" exec "$lab" "$1" "$nvsim" serve --name "$2" --exit-after-ms 180000 >"$work/$1.log" 2>&1 &
    sims+=($!)
}
start_system s1 ALPHA
start_system s2 BETA
for host in s1 s2; do
    for _ in $(seq 100); do grep -q '^READY' "$work/$host.log" && break; sleep 0.1; done
    grep -q '^READY' "$work/$host.log" || { echo "main-window: $host did not start:"; cat "$work/$host.log"; exit 1; } >&2
done
port1=$(sed -n 's/^GATEWAY_PORT=//p' "$work/s1.log")
port2=$(sed -n 's/^GATEWAY_PORT=//p' "$work/s2.log")

if [ "$edition" = oem ]; then
    cp "$program" "$work/talvero.exe"
    program=$work/talvero.exe
fi
mkdir -p "$out"

# The whole session (X server, buses, program, checker) runs in the pc
# namespace: D-Bus listens on abstract sockets, which stay inside their
# network namespace.
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$root/tests/applab/gui/session.sh" \
    "$edition" "$program" "$root" "$out/main-dialog-$edition.png" \
    "ALPHA ($S1_ADDR:$port1)" "BETA ($S2_ADDR:$port2)"
