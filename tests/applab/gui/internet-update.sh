#!/usr/bin/env bash
# A complete update over the Internet by the real program in the lab, driven
# through AT-SPI as a technician would do it: the Internet target, the system
# name and password typed, Start, the warning answered with Yes. The
# discovery service (on disc) says the system is reached through the relay
# only; the relay on svc reaches it on hid, a host the pc has no route to.
# The connecting dialog is photographed while it works, the update dialog is
# followed to its success line, and the files the system received must equal
# the release (compare_received.py). Then a name nobody knows: every way
# fails, the last line stays 5 s and the dialog goes without a message box.
# Screenshots and the log go to <output folder>/internet-update.
#
#   internet-update.sh <nvupdate> <nvsim> <nvrelease> <source root> <output folder>
#
# Exit status 77 (skipped) without root, iproute2, Xvfb or pyatspi.
set -u
program=$1 nvsim=$2 nvrelease=$3 root=$4 out=$5
lab_sh=$root/sim/lab/lab.sh
here=$root/tests/applab/gui

. "$here/lab-systems.sh"
lab_gui_begin internet-update xwininfo

release=$("$nvrelease" "$work/release" --seed 12 --scale small | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "internet-update: nvrelease wrote no release tree" >&2; exit 1; }
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 1 --internet)" ||
    { echo "internet-update: lab did not come up" >&2; exit 1; }

export NVSIM_PASSWORD=inet-secret-6
hidden=$work/hidden
lab_old_image "$hidden" "Hard Disk2"
lab_start_sim hid --name HIDDEN --type 6 --subtype 8 --root "$hidden" --reboot-ms 1000 --discovery-ports none \
    --exit-after-ms 300000
lab_wait_ready hid || exit 1
port=$(lab_gateway_port hid)

# The services on their standard ports, under the program's default names.
lab_start_services disc --address-port none --relay-port none --exit-after-ms 300000 \
    --system "VILLA HILL,public=$HID_ADDR:$port,relay=1,open=0"
lab_start_services svc --discovery-port none --exit-after-ms 300000 --system "VILLA HILL,gateway=$HID_ADDR:$port"
lab_wait_ready disc svc || exit 1

shots=$out/internet-update
rm -rf "$shots"
mkdir -p "$shots"
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$here/session.sh" "$program" "$release" 600 "$root" check_update.py \
    internet "$shots" "VILLA HILL" "$NVSIM_PASSWORD" "NOBODY HERE"
status=$?
/usr/bin/python3 "$here/compare_received.py" "$release" "$hidden" || status=1
exit $status
