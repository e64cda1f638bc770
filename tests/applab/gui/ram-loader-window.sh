#!/usr/bin/env bash
# The real windowed program in the lab lists a board that runs its RAM loader:
# a simulated brick in RAM-loader mode (it answers the loader query, not the
# discovery ping) on s1 and a simulated system ALPHA on s2. The list must show
# "RAM LOADER(<s1 address>)" beside ALPHA's row; the checker reads it through
# AT-SPI, saves a screenshot and presses Cancel, and the program must then end
# by itself with status 0.
#
#   ram-loader-window.sh <nvupdate> <nvsim> <source root> <output folder>
#
# Exit status 77 (skipped) without root, iproute2, Xvfb or pyatspi.
set -u
program=$1 nvsim=$2 root=$3 out=$4
lab_sh=$root/sim/lab/lab.sh

. "$root/tests/applab/gui/lab-systems.sh"
lab_gui_begin ram-loader-window

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 2)" || { echo "ram-loader-window: lab did not come up" >&2; exit 1; }

# Each simulator ends on its own after 3 minutes at the latest.
lab_start_sim s1 --exit-after-ms 180000 --brick --brick-state ram-loader --brick-id "LIGHT: NVSIM brick" --silent
lab_start_sim s2 --exit-after-ms 180000 --name ALPHA
lab_wait_ready s1 s2 || exit 1
port2=$(lab_gateway_port s2)
mkdir -p "$out"

bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$root/tests/applab/gui/session.sh" \
    "$program" . 120 "$root" check_main.py general "$out/main-dialog-ram-loader.png" \
    "ALPHA ($S2_ADDR:$port2)" "RAM LOADER($S1_ADDR)"
