#!/usr/bin/env bash
# The real program in the lab refuses what it cannot update, with its message
# boxes (read and pressed through AT-SPI, with screenshots): ALPHA reports
# version 4.0.221.9, just below the range, and gets the version box after the
# warning; BETA is started with a mistyped password and gets "ERROR: Cannot
# Create Connection to System". Neither opens the update dialog, and the list
# keeps its entries. Screenshots go to <output folder>/start-refused.
#
#   start-refused.sh <nvupdate> <nvsim> <source root> <output folder>
#
# Exit status 77 (skipped) without root, iproute2, Xvfb or pyatspi.
set -u
program=$1 nvsim=$2 root=$3 out=$4
lab_sh=$root/sim/lab/lab.sh
here=$root/tests/applab/gui

. "$here/lab-systems.sh"
lab_gui_begin start-refused

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 2)" || { echo "start-refused: lab did not come up" >&2; exit 1; }
export NVSIM_PASSWORD=lab-secret-6
refused=4.0.221.9
lab_start_sim s1 --name ALPHA --version-text "$refused" --exit-after-ms 180000
lab_start_sim s2 --name BETA --exit-after-ms 180000
lab_wait_ready s1 s2 || exit 1

shots=$out/start-refused
rm -rf "$shots"
mkdir -p "$shots"
mkdir -p "$work/release"
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$here/session.sh" "$program" "$work/release" 600 "$root" check_update.py \
    refusals "$shots" "ALPHA ($S1_ADDR:$(lab_gateway_port s1))" "$refused" "BETA ($S2_ADDR:$(lab_gateway_port s2))" \
    "$NVSIM_PASSWORD" mistyped
