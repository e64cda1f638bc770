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
export NVUPDATE_CONFIG="$work/nvupdate.ini" root out program
export missing="$work/no-such-release"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/applab/gui/lsan.supp"
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$NVUPDATE_CONFIG" root="$root" out="$out" program="$program" \
    missing="$missing" LSAN_OPTIONS="$LSAN_OPTIONS" XDG_STATE_HOME="$XDG_STATE_HOME" \
    bash "$root/tests/gui-support/run-gui.sh" bash -c '
    timeout 60 "$program" --release "$missing" & app=$!
    /usr/bin/python3 - "$root" "$out" "$missing" <<"PY"
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "gui-support"))
import nvgui
try:
    box = nvgui.wait_for_window("NVUPDATE", timeout=40)
    texts = [n.name for _, n in nvgui.walk(box) if n.getRoleName() == "label"]
    if not any(sys.argv[3] in t and "cannot be opened" in t for t in texts):
        raise nvgui.GuiError("the box does not name the folder: %r" % texts)
    print("screenshot:", nvgui.screenshot(os.path.join(sys.argv[2], "release-folder-missing.png"), box))
    nvgui.press(box, "OK")
except nvgui.GuiError as e:
    print("FAIL:", e)
    sys.exit(1)
PY
    check=$?
    wait "$app"
    status=$?
    [ "$status" -eq 2 ] || echo "FAIL: the program ended with $status, expected 2" >&2
    [ "$check" -eq 0 ] && [ "$status" -eq 2 ]
'
