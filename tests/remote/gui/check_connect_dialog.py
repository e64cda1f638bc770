"""Checks the connecting dialog that nv_connect_dlg_gui shows: the list holds
the status lines in arrival order, and every line was on screen before the
program went on (each photo taken right after a line differs from the one
before, and the photo after the last line equals the settled screen)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "gui-support"))
import nvgui  # noqa: E402

LINES = [
    "Connecting to Discovery Service...",
    "Found system OK",
    "",
    "ERROR: Connection refused",
    "Connecting to Address Server...",
]


def main(out):
    failures = []
    win = nvgui.wait_for_window("Connecting to Norvane System", timeout=30)
    try:
        nvgui.wait_for_rows(win, LINES, timeout=10)
    except nvgui.GuiError as e:
        failures.append(str(e))

    shots = [os.path.join(out, "connect-line-%d.png" % (i + 1)) for i in range(len(LINES))]
    for before, after in zip(shots, shots[1:]):
        # The empty line adds a row without ink; only compare lines with text.
        if LINES[shots.index(after)] and nvgui.images_differ(before, after) == 0:
            failures.append("%s shows nothing new: the line was not painted at once" % os.path.basename(after))
    settled = nvgui.screenshot(os.path.join(out, "connect-dialog-settled.png"))
    changed = nvgui.images_differ(os.path.join(out, "connect-dialog.png"), settled)
    if changed > 200:
        failures.append("%d pixels changed once the event loop ran: lines were not all painted live" % changed)

    open(os.path.join(out, "connect-dialog.done"), "w").close()
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(nvgui.dump(win))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
