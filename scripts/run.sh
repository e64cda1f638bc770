#!/usr/bin/env bash
# Runs nvupdate on the simulated lab: installs what is needed, builds the
# program, the simulator and the release generator (build/run, no
# sanitizers), writes a release tree of real size, brings up a lab with every
# kind of target, and starts the program inside the lab's pc namespace with
# the release as its current folder, where its discovery finds them:
#
#   ALPHA  a type 6 controller (subtype 8) with an old NK.BIN in "Hard Disk2",
#          writing what it receives at 2 MiB/s, as a controller's flash does
#   BETA   a type 7 controller
#   GAMMA  a type 1 PC
#   DELTA  a brick (an HVAC sidecar in its bootloader)
#   a board running its RAM loader, listed as RAM LOADER(a.b.c.d)
#
# Each system keeps the files it receives in its own folder under
# build/run/demo/systems, which stays after the run (a second update of the
# same system finds everything unchanged; the next run starts afresh).
#
# With a reachable X display the window opens there until you close it.
# Without one, the program runs on a private Xvfb display and a driver
# (tests/applab/gui/check_update.py) updates ALPHA by itself through the
# accessibility bus: select, password, Start, warning answered Yes, the update
# dialog to its success line. It saves screenshots of the main dialog, of the
# update dialog during the OS image transfer and at the end, prints the log
# lines and compares what ALPHA received with the release. The lab is removed
# at the end, whatever happens. Needs root (apt-get, network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_WITH_WX=ON -DNV_WITH_TESTS=OFF -DNV_WITH_BENCH=OFF \
    "${launcher[@]}" >/dev/null
cmake --build build/run -j "$(nproc)" --target nvupdate nvsim nvrelease
program=$root/build/run/app/nvupdate
nvsim=$root/build/run/sim/nvsim
nvrelease=$root/build/run/sim/release/nvrelease
gui=$root/tests/applab/gui

demo=$root/build/run/demo
rm -rf "$demo"
mkdir -p "$demo/systems" "$demo/logs"
work=$demo/logs
release=$("$nvrelease" "$demo/release" --seed 1 --scale real | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "run: nvrelease wrote no release tree" >&2; exit 1; }

lab_sh=$root/sim/lab/lab.sh
lab=$(bash "$lab_sh" newname)
sims=()
. "$gui/lab-systems.sh"
cleanup() {
    lab_stop_sims
    bash "$lab_sh" down "$lab" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 5)"
# The password of every simulated system; type it into the Password field.
export NVSIM_PASSWORD=demo
systems=$demo/systems
lab_old_image "$systems/ALPHA" "Hard Disk2"
# Short reboots: the update of a controller ends by rebooting it. ALPHA takes
# files in no faster than a controller writes them (its OS image then stays
# on screen for about ten seconds, not a fraction of one as over loopback).
lab_start_sim s1 --name ALPHA --type 6 --subtype 8 --root "$systems/ALPHA" --reboot-ms 1000 \
    --write-kib-per-s 2048
lab_start_sim s2 --name BETA --type 7 --root "$systems/BETA" --reboot-ms 1000
lab_start_sim s3 --name GAMMA --type 1 --subtype 0 --root "$systems/GAMMA" --reboot-ms 1000
lab_start_delta s4 "$systems"
lab_start_sim s5 --brick --brick-state ram-loader --brick-id "LIGHT: NVSIM brick" --silent \
    --root "$systems/RAMLOADER" --flash-file "$systems/RAMLOADER-flash.bin" --brick-reboot-ms 1000
lab_wait_ready s1 s2 s3 s4 s5
port1=$(lab_gateway_port s1)
echo "run: lab $lab is up: the pc is $PC_ADDR; ALPHA (type 6) $S1_ADDR, BETA (type 7) $S2_ADDR,"
echo "run:   GAMMA (type 1 PC) $S3_ADDR, DELTA (brick) $S4_ADDR, RAM loader board $S5_ADDR"
echo "run: the systems' password is \"$NVSIM_PASSWORD\"; the release is $release"

# The program's settings file for this run (defaults; discovery stays in the lab).
export NVUPDATE_CONFIG=$demo/nvupdate.ini
# Each update leaves a report there (docs/cli.md); the end names this run's.
reports=${XDG_STATE_HOME:-$HOME/.local/state}/nvupdate/reports
touch "$demo/started"

# Asked from inside the pc namespace, because that is where the program
# connects from (a TCP display such as localhost:10 is not reachable there).
display_reachable() {
    [ -n "${DISPLAY:-}" ] || return 1
    bash "$lab_sh" exec "$lab" pc /usr/bin/python3 -c '
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
sys.exit(0 if x11.XOpenDisplay(None) else 1)' 2>/dev/null
}

status=0
if display_reachable; then
    echo "run: starting nvupdate on $DISPLAY; close its window (Cancel) to end"
    bash "$lab_sh" exec "$lab" pc bash -c 'cd "$1" && exec "$2"' run "$release" "$program" || true
else
    shots=$root/build/run/screenshots
    rm -rf "$shots"
    echo "run: no reachable display; nvupdate updates ALPHA by itself under Xvfb"
    bash "$lab_sh" exec "$lab" pc bash "$root/tests/gui-support/run-gui.sh" bash "$gui/session.sh" \
        "$program" "$release" 600 "$root" check_update.py update "$shots" "ALPHA ($S1_ADDR:$port1)" "$NVSIM_PASSWORD" 1 --mid-shot \
        || status=1
    if [ -f "$shots/update-1.log" ]; then
        echo "run: the update dialog's log:"
        sed 's/^/    /' "$shots/update-1.log"
    fi
    echo "run: screenshots:"
    for shot in main-dialog warning update-1-transfer update-1-end; do
        if [ -f "$shots/$shot.png" ]; then echo "    $shots/$shot.png"; fi
    done
    /usr/bin/python3 "$gui/compare_received.py" "$release" "$systems/ALPHA" || status=1
fi
echo "run: the files each system received are in $systems/<name> (ALPHA's image in \"Hard Disk2\")"
find "$reports" -maxdepth 1 -name '*.txt' -newer "$demo/started" 2>/dev/null | sort | while read -r report; do
    echo "run: update report: $report"
done
exit $status
