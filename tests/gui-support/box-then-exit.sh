#!/usr/bin/env bash
# Starts a program that must show one message box and then end with status 2
# (it refuses to start): a checker finds the box, looks for every expected
# piece of text in one of its labels, saves a screenshot of it and presses
# OK. Runs on the display that run-gui.sh provides.
#   box-then-exit.sh <source root> <screenshot.png> <text>... -- <program> [args...]
set -u
root=$1 shot=$2
shift 2
expected=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    expected+=("$1")
    shift
done
shift
timeout 60 "$@" & app=$!
/usr/bin/python3 - "$root" "$shot" "${expected[@]}" <<"PY"
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "gui-support"))
import nvgui
try:
    box = nvgui.wait_for_window("NVUPDATE", timeout=40)
    texts = [n.name for _, n in nvgui.walk(box) if n.getRoleName() == "label"]
    if not any(all(piece in t for piece in sys.argv[3:]) for t in texts):
        raise nvgui.GuiError("the box does not say %r: %r" % (sys.argv[3:], texts))
    print("screenshot:", nvgui.screenshot(sys.argv[2], box))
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
