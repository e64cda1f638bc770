#!/usr/bin/env bash
# Runs the connecting-dialog GUI check on the display that run-gui.sh made:
#   connect-dialog-gui.sh <nv_connect_dlg_gui> <output folder>
set -u
here=$(dirname "$0")
program=$1
out=$2
mkdir -p "$out"
"$program" "$out" &
app=$!
/usr/bin/python3 "$here/check_connect_dialog.py" "$out"
check=$?
# The program ends by itself once the checker is done (bounded to 60 s).
for _ in $(seq 1 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    kill "$app"
    echo "FAIL: program did not end" >&2
    exit 1
fi
wait "$app"
app_status=$?
[ "$check" -eq 0 ] && [ "$app_status" -eq 0 ]
