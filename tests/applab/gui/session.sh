#!/usr/bin/env bash
# Inside the private X display (run-gui.sh): starts the program in a folder
# (where it takes the release from), runs an AT-SPI driver of this folder,
# and waits (bounded) for the program to end once the driver has pressed
# Cancel.
#   session.sh <program> <folder> <time limit s> <source root> <driver.py> <driver args...>
set -u
program=$1 folder=$2 limit=$3 root=$4 driver=$5
shift 5

# A sanitizer build reports fontconfig's process-long caches as leaks.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/applab/gui/lsan.supp"
(cd "$folder" && exec timeout "$limit" "$program") &
app=$!
/usr/bin/python3 "$root/tests/applab/gui/$driver" "$@"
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
