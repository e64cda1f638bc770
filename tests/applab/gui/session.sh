#!/usr/bin/env bash
# Inside the private X display (run-gui.sh): starts the program, runs the
# AT-SPI checker, and waits (bounded) for the program to end after Cancel.
#   session.sh <edition> <program> <source root> <screenshot> <row>...
set -u
edition=$1 program=$2 root=$3 shot=$4
shift 4

# A sanitizer build reports fontconfig's process-long caches as leaks.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/applab/gui/lsan.supp"
timeout 120 "$program" &
app=$!
/usr/bin/python3 "$root/tests/applab/gui/check_main.py" "$edition" "$shot" "$@"
check=$?

status=
for _ in $(seq 150); do
    if ! kill -0 "$app" 2>/dev/null; then
        wait "$app"
        status=$?
        break
    fi
    sleep 0.1
done
if [ -z "$status" ]; then
    echo "session: the program did not end within 15 s after Cancel" >&2
    kill "$app" 2>/dev/null
    exit 1
fi
[ "$status" = 0 ] || { echo "session: the program ended with status $status" >&2; exit 1; }
exit $check
