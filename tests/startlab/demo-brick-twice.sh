#!/usr/bin/env bash
# The demo's brick DELTA, started as scripts/run.sh starts it, updated twice
# in a row by the main dialog in the lab's pc namespace, headless
# (inside/StartBrickInside.cpp): each update must end with the success line,
# and DELTA's flash must then hold the release's firmware.
#
#   demo-brick-twice.sh <nv_start_brick_inside> <nvsim> <nvrelease> <source root>
#
# Exit status 77 (skipped) without root or iproute2.
set -u
inside=$1 nvsim=$2 nvrelease=$3 root=$4
lab_sh=$root/sim/lab/lab.sh

. "$root/tests/applab/gui/lab-systems.sh"
lab_begin demo-brick-twice cmp

release=$("$nvrelease" "$work/release" --seed 15 --scale small | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "demo-brick-twice: nvrelease wrote no release tree" >&2; exit 1; }
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 1)" || { echo "demo-brick-twice: lab did not come up" >&2; exit 1; }

mkdir -p "$work/systems"
export NVSIM_PASSWORD=delta-pw
lab_start_delta s1 "$work/systems" --exit-after-ms 300000
lab_wait_ready s1 || exit 1
port=$(lab_gateway_port s1)

bash "$lab_sh" exec "$lab" pc env NV_LAB_INSIDE=1 NV_BRICK_NAME=DELTA NV_S1_ADDR="$S1_ADDR" NV_S1_PORT="$port" \
    NV_RELEASE="$release" NV_PASSWORD="$NVSIM_PASSWORD" NVUPDATE_CONFIG="$work/nvupdate.ini" \
    "$inside" --gtest_filter=StartBrickInside.DemoBrickIsUpdatedTwice >"$work/inside.log" 2>&1
status=$?
cat "$work/inside.log"
grep -q '^\[  PASSED  \] 1 test' "$work/inside.log" || { echo "demo-brick-twice: the updates did not run and pass" >&2; status=1; }

# DELTA's identification text carries "HVAC:", so it is given CLIMATE.BIN.
firmware=$release/CLIMATE.BIN
size=$(stat -c %s "$firmware")
cmp -n "$size" "$firmware" "$work/systems/DELTA-flash.bin" || { echo "demo-brick-twice: DELTA's flash does not hold the firmware" >&2; status=1; }
exit $status
