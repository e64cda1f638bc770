#!/usr/bin/env bash
# The installable package, end to end: scripts/package.sh builds it; its
# desktop entry and AppStream metainfo validate; lintian reports no error;
# apt-get installs it; the INSTALLED program (both editions: nvupdate and
# talvero.exe) starts in the lab's pc namespace under Xvfb and shows its main
# dialog with the simulated systems (screenshots in the output folder); and
# apt-get purge removes every file it installed.
#
#   check-package.sh <source root> <nvsim> <output folder>
#
# The packaged program is built without the network guard, so it is started
# nowhere but inside the lab. Needs root (apt-get, the lab); skips (77)
# without it. An nvupdate package installed before the check is purged.
set -u
root=$1 nvsim=$2 out=$3
lab_sh=$root/sim/lab/lab.sh
gui=$root/tests/applab/gui
apt_opts=(-y -qq -o DPkg::Lock::Timeout=120)

. "$gui/lab-systems.sh"
lab_gui_begin package apt-get dpkg-deb
# The checkers are set-up dependencies (scripts/install-deps.sh): missing is a failure, not a skip.
for tool in lintian desktop-file-validate appstreamcli identify man; do
    command -v "$tool" >/dev/null 2>&1 || { echo "package: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done

fail() { echo "package: $*" >&2; exit 1; }
purge() {
    if dpkg-query -W -f='${Status}' nvupdate 2>/dev/null | grep -qv "not-installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_opts[@]}" nvupdate >"$work/purge.log" 2>&1
    fi
}
trap 'purge; lab_end' EXIT
mkdir -p "$out"

echo "package: building"
bash "$root/scripts/package.sh" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "scripts/package.sh failed"; }
debs=("$root"/build/dist/nvupdate_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no package in build/dist"
echo "package: $deb"

# The data files as the package holds them.
dpkg-deb -x "$deb" "$work/content" || fail "dpkg-deb cannot unpack $deb"
desktop-file-validate "$work/content/usr/share/applications/net.norvane.nvupdate.desktop" || fail "desktop entry invalid"
appstreamcli validate --no-net "$work/content/usr/share/metainfo/net.norvane.nvupdate.metainfo.xml" ||
    fail "AppStream metainfo invalid"
for size in 32 48 128 256; do
    icon=$work/content/usr/share/icons/hicolor/${size}x${size}/apps/nvupdate.png
    [ "$(identify -format '%w %h' "$icon" 2>/dev/null)" = "$size $size" ] || fail "no ${size}px icon"
done
# The manual page formats without complaint.
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/content/usr/share/man/man1/nvupdate.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page: $man_warnings"

# Errors fail; warnings and notes are printed for whoever reads the log.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v '^running with root' | tee "$work/lintian.log"
[ "${PIPESTATUS[0]}" = 0 ] || fail "lintian reports errors"

purge
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install failed"; }
dpkg-query -W -f='${Status}' nvupdate | grep -q "install ok installed" || fail "not installed after apt-get install"
dpkg -L nvupdate >"$work/files.txt"
for program in /usr/bin/nvupdate /usr/bin/talvero.exe; do
    [ -x "$program" ] || fail "$program not installed"
done

eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 2)" || fail "lab did not come up"
lab_start_sim s1 --name ALPHA --exit-after-ms 180000
lab_start_sim s2 --name BETA --exit-after-ms 180000
lab_wait_ready s1 s2 || exit 1
rows=("ALPHA ($S1_ADDR:$(lab_gateway_port s1))" "BETA ($S2_ADDR:$(lab_gateway_port s2))")
for edition in general oem; do
    program=/usr/bin/nvupdate
    [ "$edition" = oem ] && program=/usr/bin/talvero.exe
    shot=$out/package-main-dialog-$edition.png
    rm -f "$shot"
    echo "package: $program in the lab's pc namespace"
    bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" \
        bash "$root/tests/gui-support/run-gui.sh" bash "$gui/session.sh" \
        "$program" "$work" 120 "$root" check_main.py "$edition" "$shot" "${rows[@]}" ||
        fail "the installed $program did not show its main dialog"
done

DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_opts[@]}" nvupdate >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; fail "apt-get purge failed"; }
dpkg-query -W -f='${Status}' nvupdate 2>/dev/null | grep -qv "not-installed" && fail "nvupdate still known to dpkg after purge"
left=0
while IFS= read -r path; do
    # Folders the package shares with others (/usr/bin, the icon theme) stay.
    [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(ls -A "$path" 2>/dev/null)" ] && continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "package: left behind: $path" >&2
        left=1
    fi
done < <(grep '^/' "$work/files.txt")
[ "$left" = 0 ] || fail "apt-get purge left files behind"
echo "package: built, validated, installed, started in the lab, purged"
