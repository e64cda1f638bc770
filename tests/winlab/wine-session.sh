#!/usr/bin/env bash
# Inside the lab's pc namespace and a private X display (run-gui.sh): starts
# the Wine prefix in $WINEPREFIX (its server in this namespace), writes the
# settings file that allows the network (first the program must refuse to
# start without it), runs nvupdate.exe in the release folder and works it
# with the driver through one whole update; screenshots and logs go to
# <shots>. The prefix's server is stopped at the end.
#   wine-session.sh <nvupdate.exe> <driver.exe> <release> <row> <password> <source root> <shots>
set -u
program=$1 driver=$2 release=$3 row=$4 password=$5 root=$6 shots=$7
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A Linux settings path means nothing to the Windows program.
unset NVUPDATE_CONFIG

main_title="OrvoUpdate : 5.2 Build 737.0 Rel"
update_title="Updating System..."
success="System Upgrade to 5.2 Build 737.0 Rel successful"
failure="ERROR: An Error Occured During the Upgrade"

bash "$root/scripts/wine-prefix.sh" start >/dev/null || { echo "wine-session: the Wine prefix did not start" >&2; exit 1; }
app=
finish() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    bash "$root/scripts/wine-prefix.sh" stop --force
}
trap finish EXIT

# Xvfb has no window manager: Wine draws the title bars itself, as Windows
# would, instead of leaving the windows without one.
timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1

drive() {
    timeout 200 "$wine" "$driver" "$@" | tee -a "$shots/driver.log"
    return "${PIPESTATUS[0]}"
}
# shot <window title> <file>: that window's part of the screen.
shot() {
    local x y w h
    read -r x y w h < <(drive rect "$1" 60 | sed -n 's/^RECT //p')
    [ -n "${h:-}" ] || return 1
    sleep 0.5   # Wine paints when idle
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2" && echo "wine-session: screenshot $2"
}

# Windows has no lab namespace to recognise: without the setting the program
# refuses to start, in a box that names the settings file and shows the lines
# to add there (no Linux lab, no scripts/run.sh), and ends with 2.
refused() {
    (cd "$release" && exec timeout 60 "$wine" "$program" >"$shots/refusal.log" 2>&1) &
    app=$!
    shot NVUPDATE "$shots/refusal-box.png" || return 1
    local box
    box=$(drive box NVUPDATE "This development build of nvupdate" OK 10 | tr -d '\r'; exit "${PIPESTATUS[0]}") ||
        { echo "wine-session: no refusal box that speaks of this development build" >&2; return 1; }
    grep -F 'AppData\Roaming\nvupdate\nvupdate.ini' <<<"$box" >/dev/null ||
        { echo "wine-session: the refusal names no settings file in %APPDATA%" >&2; return 1; }
    grep -Fx $'BOX\t[Network]' <<<"$box" >/dev/null && grep -Fx $'BOX\tAllowHostNetwork=1' <<<"$box" >/dev/null ||
        { echo "wine-session: the refusal does not show the lines to add" >&2; return 1; }
    if { echo "$box"; cat "$shots/refusal.log"; } | grep -F 'scripts/run.sh' >/dev/null; then
        echo "wine-session: the Windows refusal points to a Linux script" >&2
        return 1
    fi
    wait "$app"
    local ended=$?
    app=
    [ "$ended" = 2 ] || { echo "wine-session: the refusing program ended with $ended, not 2" >&2; return 1; }
}
refused || exit 1

# The network is allowed in this prefix only, which lives in the lab.
appdata=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming
[ -d "$appdata" ] || { echo "wine-session: no %APPDATA% folder in the prefix: $appdata" >&2; exit 1; }
mkdir -p "$appdata/nvupdate"
printf '[Network]\r\nAllowHostNetwork=1\r\n' >"$appdata/nvupdate/nvupdate.ini"

# The release folder is the program's working folder.
(cd "$release" && exec timeout 240 "$wine" "$program" >"$shots/program.log" 2>&1) &
app=$!

check() {
    drive prepare "$main_title" "$row" "$password" 60 || return 1
    shot "$main_title" "$shots/main-dialog.png" || return 1
    drive click "$main_title" Start 10 || return 1
    drive box NVUPDATE "WARNING: About to upgrade version." Yes 30 || return 1
    local followed=0
    drive follow "$update_title" "$success" "$failure" 180 || followed=1
    shot "$update_title" "$shots/update-dialog.png" || return 1
    grep $'^LOG\t' "$shots/driver.log" | cut -f2- >"$shots/update.log"
    [ "$followed" = 0 ] || return 1
    drive click "$update_title" OK 10 || return 1
    drive gone "$update_title" 10 || return 1
    drive click "$main_title" Cancel 10
}
check
status=$?

# The program ends with the main dialog (bounded), with status 0.
for _ in $(seq 150); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    echo "wine-session: the program did not end within 15 s after Cancel" >&2
    status=1
else
    wait "$app"
    ended=$?
    app=
    [ "$ended" = 0 ] || { echo "wine-session: the program ended with status $ended" >&2; status=1; }
fi
[ "$status" = 0 ] || { echo "wine-session: the program's output:" >&2; cat "$shots/program.log" >&2; }
exit $status
