#!/usr/bin/env bash
# Inside the private X display (run-gui.sh): starts the program with the
# release tree as its current folder (where it takes the release from), runs
# the AT-SPI driver check_update.py, and waits (bounded) for the program to
# end once the driver has pressed Cancel.
#   update-session.sh <program> <release folder> <source root> <check_update.py args...>
set -u
program=$1 release=$2 root=$3
shift 3

# A sanitizer build reports fontconfig's process-long caches as leaks.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/applab/gui/lsan.supp"
(cd "$release" && exec timeout 600 "$program") &
app=$!
/usr/bin/python3 "$root/tests/applab/gui/check_update.py" "$@"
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
    echo "update-session: the program did not end within 15 s after Cancel" >&2
    kill "$app" 2>/dev/null
    exit 1
fi
[ "$status" = 0 ] || { echo "update-session: the program ended with status $status" >&2; exit 1; }
exit $check
