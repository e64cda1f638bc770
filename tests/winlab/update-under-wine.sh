#!/usr/bin/env bash
# A complete update of a simulated type 6 controller by the Windows program,
# nvupdate.exe under Wine on Xvfb, inside the lab's pc namespace. First,
# without the setting that allows the network, it must refuse to start with
# its box. Then the driver
# (win32/NvWinDriver.cpp) selects ALPHA, types the password, unticks
# "Shutdown When Done", presses Start, answers the warning with Yes and
# follows the update dialog to its success line. ALPHA starts with an old
# NK.BIN, so the OS image step really transfers, and writes uploaded data at
# 200 KiB/s: its 3 MB image is still in the kernel's buffers for seconds
# after the program handed over the last chunk, and its move must be logged
# done all the same. Afterwards the files ALPHA received must equal the
# release byte for byte (compare_received.py).
# Screenshots of the main dialog and the finished update dialog, the log and
# the program's output go to <output folder>/winlab-update.
#
#   update-under-wine.sh <nvupdate.exe> <nv_win_driver.exe> <nvsim> <nvrelease> <source root> <output folder>
#
# Exit status 77 (skipped) without the Windows build's programs, Wine,
# ImageMagick, root or iproute2.
set -u
program=$1 driver=$2 nvsim=$3 nvrelease=$4 root=$5 out=$6
lab_sh=$root/sim/lab/lab.sh
here=$root/tests/winlab

for file in "$program" "$driver"; do
    [ -f "$file" ] || { echo "update-under-wine: no $file (build the Windows tree first: docs/windows.md); skipping" >&2; exit 77; }
done
[ -x /usr/lib/wine/wine64 ] || { echo "update-under-wine: no Wine; skipping" >&2; exit 77; }
# The program runs in the release folder: absolute paths.
program=$(realpath "$program") driver=$(realpath "$driver")

. "$root/tests/applab/gui/lab-systems.sh"
lab_begin update-under-wine import

release=$("$nvrelease" "$work/release" --seed 11 --scale small | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "update-under-wine: nvrelease wrote no release tree" >&2; exit 1; }
# An image that takes ALPHA 15 s to write.
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7919 >> 5) & 255 for i in range(3000000)))' \
    >"$release/OS/X86C/NK.BIN" || exit 1
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 1)" || { echo "update-under-wine: lab did not come up" >&2; exit 1; }

export NVSIM_PASSWORD=lab-secret-6
alpha=$work/alpha
lab_old_image "$alpha" "Hard Disk2"
lab_start_sim s1 --name ALPHA --type 6 --subtype 8 --root "$alpha" --reboot-ms 1000 --exit-after-ms 240000 \
    --write-kib-per-s 200
lab_wait_ready s1 || exit 1
port=$(lab_gateway_port s1)

shots=$out/winlab-update
rm -rf "$shots"
mkdir -p "$shots"
# A Wine prefix of this check's own, its server started inside the pc
# namespace (Wine's sockets are made there), removed with the work folder.
bash "$lab_sh" exec "$lab" pc env WINEPREFIX="$work/wine" \
    bash "$root/tests/gui-support/run-gui.sh" bash "$here/wine-session.sh" "$program" "$driver" "$release" \
    "ALPHA ($S1_ADDR:$port)" "$NVSIM_PASSWORD" "$root" "$shots"
status=$?
/usr/bin/python3 "$root/tests/applab/gui/compare_received.py" "$release" "$alpha" || status=1
# The move waited for ALPHA to have the image, not for the wire.
grep -F 'Transfer File: \Hard Disk2\NK.BIN OKMoving NK.BINDone' "$shots/update.log" >/dev/null ||
    { echo "update-under-wine: the image's move was not logged done:" >&2; grep -F 'NK.BIN' "$shots/update.log" >&2; status=1; }
exit $status
