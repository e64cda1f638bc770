#!/usr/bin/env bash
# Runs nvupdate on the simulated lab: installs what is needed, builds the
# program and the simulator (build/run, no sanitizers), brings up a lab with
# two simulated systems (ALPHA, a controller of type 6; BETA, of type 7) and
# starts the program inside the lab's pc namespace, where its discovery finds
# them. With a reachable X display the window opens there until you close
# it; without one the program runs on a private Xvfb display for a few
# seconds and a screenshot of its window is saved. The lab is removed at the
# end, whatever happens. Needs root (apt-get, network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_WITH_WX=ON -DNV_WITH_TESTS=OFF -DNV_WITH_BENCH=OFF \
    "${launcher[@]}" >/dev/null
cmake --build build/run -j "$(nproc)" --target nvupdate nvsim
program=$root/build/run/app/nvupdate
nvsim=$root/build/run/sim/nvsim

lab_sh=$root/sim/lab/lab.sh
lab=$(bash "$lab_sh" newname)
work=$(mktemp -d /tmp/nvupdate_run_XXXXXX)
cleanup() {
    bash "$lab_sh" down "$lab" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 2)"
bash "$lab_sh" exec "$lab" s1 "$nvsim" serve --name ALPHA --type 6 --subtype 8 >"$work/s1.log" 2>&1 &
bash "$lab_sh" exec "$lab" s2 "$nvsim" serve --name BETA --type 7 >"$work/s2.log" 2>&1 &
for host in s1 s2; do
    for _ in $(seq 100); do grep -q '^READY' "$work/$host.log" && break; sleep 0.1; done
    grep -q '^READY' "$work/$host.log" || { echo "run: the simulated system on $host did not start:" >&2; cat "$work/$host.log" >&2; exit 1; }
done
echo "run: lab $lab is up: the pc is $PC_ADDR, ALPHA is $S1_ADDR, BETA is $S2_ADDR"

# The program's settings file for this run (defaults; discovery stays in the lab).
export NVUPDATE_CONFIG=$work/nvupdate.ini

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

if display_reachable; then
    echo "run: starting nvupdate on $DISPLAY; close its window (Cancel) to end"
    bash "$lab_sh" exec "$lab" pc "$program" || true
else
    shot=$root/build/run/screenshots/main-dialog.png
    mkdir -p "$(dirname "$shot")"
    echo "run: no reachable display; running nvupdate under Xvfb for a few seconds"
    bash "$lab_sh" exec "$lab" pc bash "$root/tests/gui-support/run-gui.sh" bash -c '
        "$1" & app=$!
        sleep 6
        import -window root "$2"
        kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; true' run "$program" "$shot"
    echo "run: screenshot of the main dialog: $shot"
fi
