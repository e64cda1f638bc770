#!/usr/bin/env bash
# Runs a GUI program and an AT-SPI checker side by side on the display that
# run-gui.sh made, and passes only when both succeed:
#
#   run-gui.sh run-with-checker.sh <program> <checker.py> <output folder> [program args...]
#
# The program gets the output folder and the extra args; the checker gets the
# output folder. The program should end by itself once the checker is done
# (the checker drops a file there, the program waits for it, bounded); it is
# killed by its process id if it is still running 10 s after the checker.
set -u
program=$1
checker=$2
out=$3
shift 3
mkdir -p "$out"
"$program" "$out" "$@" &
app=$!
/usr/bin/python3 "$checker" "$out"
check=$?
for _ in $(seq 1 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    kill "$app"
    echo "FAIL: $program did not end" >&2
    wait "$app"
    exit 1
fi
wait "$app"
app_status=$?
[ "$app_status" -eq 0 ] || echo "FAIL: $program ended with $app_status" >&2
[ "$check" -eq 0 ] && [ "$app_status" -eq 0 ]
