#!/usr/bin/env bash
# A release folder that does not exist is said in a message box when the
# program starts with a window: on a private X display in the lab's pc
# namespace (so the program passes the host-network guard), a checker finds
# the box, reads the folder's name in it, saves a screenshot and presses OK;
# the program must then end with status 2, before any main dialog.
#   release-box.sh <nvupdate> <source root> <output folder>
# Exit status 77 (skipped) without root, iproute2 or pyatspi.
set -u
program=$1 root=$2 out=$3
lab_sh=$root/sim/lab/lab.sh
. "$root/tests/applab/gui/lab-systems.sh"
lab_gui_begin release-box
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 1)" || { echo "release-box: lab did not come up" >&2; exit 1; }
mkdir -p "$out"
export NVUPDATE_CONFIG="$work/nvupdate.ini"
missing="$work/no-such-release"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/applab/gui/lsan.supp"
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$NVUPDATE_CONFIG" LSAN_OPTIONS="$LSAN_OPTIONS" XDG_STATE_HOME="$XDG_STATE_HOME" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$root/tests/gui-support/box-then-exit.sh" "$root" \
    "$out/release-folder-missing.png" "$missing" "cannot be opened" -- "$program" --release "$missing"
