#!/usr/bin/env bash
# The Wine prefix is shared by everyone who runs the Windows tests as this
# user: scripts/wine-prefix.sh stop must leave the server up while a program
# of someone else still runs in it (a test killed in another's run), and take
# it down once none runs. Works in a prefix of its own, never the shared one.
#   prefix-stop.sh <source root>
# Exit status 77 (skip) without Wine.
set -u
root=$1
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "prefix-stop: Wine not installed, skipping" >&2; exit 77; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${TMPDIR:-/tmp}/nvwine-$(id -u)-stopcheck
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock -w 300 9 || { echo "prefix-stop: $WINEPREFIX stays busy" >&2; exit 1; }
program=
finish() {
    [ -n "$program" ] && kill "$program" 2>/dev/null
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
}
trap finish EXIT

bash "$root/scripts/wine-prefix.sh" start >/dev/null
# A program that runs about three seconds: Wine's ping on loopback.
"$wine" ping -n 4 127.0.0.1 >/dev/null 2>&1 &
program=$!
sleep 1
bash "$root/scripts/wine-prefix.sh" stop 2>/dev/null
wait "$program"
status=$?
program=
[ "$status" = 0 ] || { echo "prefix-stop: stop ended a running program (status $status)" >&2; exit 1; }

bash "$root/scripts/wine-prefix.sh" stop
# The server is gone (bounded): -w returns when it has ended.
timeout 20 /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 ||
    { echo "prefix-stop: the server stays up with nothing running" >&2; exit 1; }
echo "prefix-stop: a running program outlived stop; with none running, stop ended the server"
