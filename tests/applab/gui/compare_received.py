"""Compares what a simulated type 6 controller received in an update with the
release it was updated from, byte for byte.

    compare_received.py <release folder> <system root>

The update of a type 6 system delivers: the files of the walked data folders
(names beginning with "DLL" left out, as on every Windows CE system), the
loose files but LAME_ENC.DLL and TRUSTSTORE.PEM, from GATEWAY_X86C the core
library and the gateway as _BASELIB.DLL and _GATEWAY.EXE, MONITOR.EXE, the
*.HEX files and the drivers as DRIVERS\\_NAME, and OS\\X86C\\NK.BIN as
"Hard Disk2\\NK.BIN" (subtypes 8 and 12). Each of them must be in the root
with the release's bytes, every data folder must exist, and the root must
hold nothing else. Exit status 0 when all agrees, 1 with the differences.
"""
import filecmp
import os
import sys

GATEWAY = "GATEWAY_X86C"
NOT_DATA = {"GATEWAY_WIN32", "GATEWAY_X86C", "GATEWAY_ARMV4IA", "OS", "FILES"}
UNWALKED = {"VOICEMSGS", "PLISTS", "DRIVERS"}
LOOSE = ["NVCONFIG.EXE", "MEDIAPLATE.DAT", "CHANLIST.DAT", "STARTPAGE_DEF.DAT", "KEYPANEL.DAT",
         "PAGESET.DAT", "TEXTTAB.DAT"]
IMAGE_FOLDER = "Hard Disk2"


def wanted(name):
    return not name.startswith(".") and not name.upper().startswith("DLL")


def files_in(folder):
    return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))
                  and not os.path.islink(os.path.join(folder, n)))


def expected_delivery(release):
    """{path on the system: path in the release}, and the data folders."""
    delivery = {}
    folders = set()
    for top in os.listdir(release):
        if top in NOT_DATA or not os.path.isdir(os.path.join(release, top)):
            continue
        for here, dirs, _ in os.walk(os.path.join(release, top)):
            rel = os.path.relpath(here, release)
            folders.add(rel)
            if rel in UNWALKED:
                continue
            for name in files_in(here):
                if wanted(name):
                    delivery[os.path.join(rel, name)] = os.path.join(here, name)
    for name in LOOSE:
        delivery[name] = os.path.join(release, name)
    gateway = os.path.join(release, GATEWAY)
    for source, target in (("BASELIB.DLL", "_BASELIB.DLL"), ("GATEWAY.EXE", "_GATEWAY.EXE"),
                           ("MONITOR.EXE", "MONITOR.EXE")):
        delivery[target] = os.path.join(gateway, source)
    for name in files_in(gateway):
        if name.upper().endswith(".HEX") and not name.startswith("."):
            delivery[name] = os.path.join(gateway, name)
    drivers = os.path.join(gateway, "DRIVERS")
    for name in files_in(drivers):
        if name.upper().endswith(".DLL") and wanted(name):
            delivery[os.path.join("DRIVERS", "_" + name)] = os.path.join(drivers, name)
    delivery[os.path.join(IMAGE_FOLDER, "NK.BIN")] = os.path.join(release, "OS", "X86C", "NK.BIN")
    folders.add(IMAGE_FOLDER)
    return delivery, folders


def compare(release, root):
    delivery, folders = expected_delivery(release)
    faults = []
    for target, source in sorted(delivery.items()):
        path = os.path.join(root, target)
        if not os.path.isfile(path):
            faults.append("missing on the system: %s" % target)
        elif not filecmp.cmp(source, path, shallow=False):
            faults.append("differs from %s: %s" % (os.path.relpath(source, release), target))
    for folder in sorted(folders):
        if not os.path.isdir(os.path.join(root, folder)):
            faults.append("folder missing on the system: %s" % folder)
    for here, dirs, names in os.walk(root):
        rel = os.path.relpath(here, root)
        for d in dirs:
            if os.path.normpath(os.path.join(rel, d)) not in folders:
                faults.append("folder not in the release: %s" % os.path.join(rel, d))
        for name in names:
            if os.path.normpath(os.path.join(rel, name)) not in delivery:
                faults.append("file not delivered by the update: %s" % os.path.join(rel, name))
    return len(delivery), faults


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    count, faults = compare(argv[1], argv[2])
    for fault in faults:
        print("compare_received: %s" % fault)
    if not faults:
        print("compare_received: all %d delivered files equal the release" % count)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
