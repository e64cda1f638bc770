#!/usr/bin/env bash
# The real windowed program in the lab lists a board that runs its RAM loader:
# a simulated brick in RAM-loader mode (it answers the loader query, not the
# discovery ping) on s1 and a simulated system ALPHA on s2. The list must show
# "RAM LOADER(<s1 address>)" beside ALPHA's row; the checker reads it through
# AT-SPI, saves a screenshot and presses Cancel, and the program must then end
# by itself with status 0.
#
#   ram-loader-window.sh <nvupdate> <nvsim> <source root> <output folder>
#
# Exit status 77 (skipped) without root, iproute2, Xvfb or pyatspi.
set -u
program=$1 nvsim=$2 root=$3 out=$4
lab_sh=$root/sim/lab/lab.sh

[ "$(id -u)" = 0 ] || { echo "ram-loader-window: the lab needs root; skipping" >&2; exit 77; }
command -v ip >/dev/null 2>&1 || { echo "ram-loader-window: no iproute2; skipping" >&2; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "ram-loader-window: no pyatspi; skipping" >&2; exit 77; }

work=$(mktemp -d /tmp/nv_gui_XXXXXX)
lab=$(bash "$lab_sh" newname)
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; done
    bash "$lab_sh" down "$lab" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 2)" || { echo "ram-loader-window: lab did not come up" >&2; exit 1; }

# Each simulator ends on its own after 3 minutes at the latest.
start_sim() { # <host> <args...>
    local host=$1
    shift
    bash "$lab_sh" exec "$lab" "$host" "$nvsim" serve --exit-after-ms 180000 "$@" >"$work/$host.log" 2>&1 &
    sims+=($!)
}
start_sim s1 --brick --brick-state ram-loader --brick-id "LIGHT: NVSIM brick" --silent
start_sim s2 --name ALPHA
for host in s1 s2; do
    for _ in $(seq 100); do grep -q '^READY' "$work/$host.log" && break; sleep 0.1; done
    grep -q '^READY' "$work/$host.log" || { echo "ram-loader-window: $host did not start:"; cat "$work/$host.log"; exit 1; } >&2
done
port2=$(sed -n 's/^GATEWAY_PORT=//p' "$work/s2.log")
mkdir -p "$out"

bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$root/tests/applab/gui/session.sh" \
    general "$program" "$root" "$out/main-dialog-ram-loader.png" \
    "ALPHA ($S2_ADDR:$port2)" "RAM LOADER($S1_ADDR)"
