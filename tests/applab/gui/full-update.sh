#!/usr/bin/env bash
# A complete update of a simulated type 6 controller by the real program in
# the lab, driven through AT-SPI as a technician would do it: select ALPHA,
# type the password, Start, answer the warning with Yes, and follow the
# update dialog to its success line; then the same once more, which must find
# every file unchanged. ALPHA (subtype 8) starts with an old NK.BIN in
# "Hard Disk2", so the OS image step really transfers. Afterwards the files
# ALPHA received must equal the release byte for byte (compare_received.py).
# Screenshots and the logs of both runs go to <output folder>/full-update.
#
#   full-update.sh <nvupdate> <nvsim> <nvrelease> <source root> <output folder>
#
# Exit status 77 (skipped) without root, iproute2, Xvfb or pyatspi.
set -u
program=$1 nvsim=$2 nvrelease=$3 root=$4 out=$5
lab_sh=$root/sim/lab/lab.sh
here=$root/tests/applab/gui

. "$here/lab-systems.sh"
lab_gui_begin full-update

release=$("$nvrelease" "$work/release" --seed 11 --scale small | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "full-update: nvrelease wrote no release tree" >&2; exit 1; }
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 1)" || { echo "full-update: lab did not come up" >&2; exit 1; }

export NVSIM_PASSWORD=lab-secret-6
alpha=$work/alpha
lab_old_image "$alpha" "Hard Disk2"
lab_start_sim s1 --name ALPHA --type 6 --subtype 8 --root "$alpha" --reboot-ms 1000 --exit-after-ms 300000
lab_wait_ready s1 || exit 1
port=$(lab_gateway_port s1)

shots=$out/full-update
rm -rf "$shots"
mkdir -p "$shots"
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$here/session.sh" "$program" "$release" 600 "$root" check_update.py \
    update "$shots" "ALPHA ($S1_ADDR:$port)" "$NVSIM_PASSWORD" 2
status=$?
/usr/bin/python3 "$here/compare_received.py" "$release" "$alpha" || status=1
exit $status
