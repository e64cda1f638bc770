"""Checks the update dialog that nv_update_dlg_gui runs: caption, the two bar
labels, the log in arrival order ending with the success line, the newest
line selected (so in view), button 2 reading "OK" at the end; a screenshot of
the end, then OK closes the dialog (the program checks how it ended)."""

import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "gui-support"))
import nvgui  # noqa: E402


def read_expected(out):
    path = os.path.join(out, "update-dialog-expected.txt")
    for _ in range(100):
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return f.read().splitlines()
        time.sleep(0.2)
    raise nvgui.GuiError("the program wrote no %s" % path)


def main(out):
    failures = []
    win = nvgui.wait_for_window("Updating System...", timeout=30)
    try:
        expected = read_expected(out)
        nvgui.find(win, "label", "Total Progress")
        nvgui.find(win, "label", "Item Progress")
        # The steps take about ten seconds after the first tick at 5 s.
        nvgui.wait_for_rows(win, expected, timeout=40)
        nvgui.find(win, "push button", "OK", timeout=5)
        selected = [n.name for _, n in nvgui.walk(win)
                    if n.getRoleName() == "table cell" and n.getState().contains(pyatspi.STATE_SELECTED)]
        if selected != expected[-1:]:
            failures.append("selected %r, expected the newest line only" % selected)
        newest = nvgui.find(win, "table cell", expected[-1])
        if not newest.getState().contains(pyatspi.STATE_SHOWING):
            failures.append("the newest line is scrolled out of view")
        print("screenshot:", nvgui.screenshot(os.path.join(out, "update-end.png")))
        if not os.path.exists(os.path.join(out, "update-mid-run.png")):
            failures.append("no photo from the middle of the run")
    except nvgui.GuiError as e:
        failures.append(str(e))
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(nvgui.dump(win))
    # Close it either way, so the program ends.
    for text in ("OK", "Cancel"):
        try:
            nvgui.press(win, text, timeout=2)
            break
        except nvgui.GuiError:
            pass
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
