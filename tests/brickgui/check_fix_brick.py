"""Checks the brick-type dialog that nv_fix_brick_gui shows: its caption, the
seven brick types sorted by text with none selected, a screenshot, then a
mouse click on "Pool" and OK (the program checks what OK stored)."""

import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "gui-support"))
import nvgui  # noqa: E402

SORTED = ["Hunter", "HVAC", "HVAC OEM", "Irrigation", "Lighting", "Pool", "Serial"]


def click(node):
    """A left click in the middle of node, as a real mouse would."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b1c")


def main(out):
    win = nvgui.wait_for_window("Select Brick Type", timeout=30)
    try:
        nvgui.wait_for_rows(win, SORTED, timeout=10)
        nvgui.find(win, "label", "Brick Types")
        nvgui.find(win, "push button", "OK")
        nvgui.find(win, "push button", "Cancel")
        selected = [n.name for _, n in nvgui.walk(win)
                    if n.getRoleName() == "table cell" and n.getState().contains(pyatspi.STATE_SELECTED)]
        if selected:
            raise nvgui.GuiError("selected before anybody chose: %r" % selected)
        print("screenshot:", nvgui.screenshot(os.path.join(out, "fix-brick-dialog.png")))
        click(nvgui.find(win, "table cell", "Pool"))
        pool = nvgui.find(win, "table cell", "Pool")
        for _ in range(25):
            if pool.getState().contains(pyatspi.STATE_SELECTED):
                break
            time.sleep(0.2)
        else:
            raise nvgui.GuiError("'Pool' is not selected after the click")
        print("screenshot:", nvgui.screenshot(os.path.join(out, "fix-brick-dialog-pool.png")))
        nvgui.press(win, "OK")
    except nvgui.GuiError as e:
        print("FAIL:", e)
        print(nvgui.dump(win))
        try:
            nvgui.press(win, "Cancel", timeout=2)
        except Exception:
            pass
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
