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

. "$root/tests/applab/gui/lab-systems.sh"
lab_gui_begin main-window

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 2)" || { echo "main-window: lab did not come up" >&2; exit 1; }

# Each simulator ends on its own after 3 minutes at the latest.
lab_start_sim s1 --name ALPHA --exit-after-ms 180000
lab_start_sim s2 --name BETA --exit-after-ms 180000
lab_wait_ready s1 s2 || exit 1
port1=$(lab_gateway_port s1)
port2=$(lab_gateway_port s2)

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
    "$program" . 120 "$root" check_main.py "$edition" "$out/main-dialog-$edition.png" \
    "ALPHA ($S1_ADDR:$port1)" "BETA ($S2_ADDR:$port2)"
