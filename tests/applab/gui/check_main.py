"""Checks the main dialog of the running program through AT-SPI.

    check_main.py <general|oem> <screenshot path> <expected row>...

The simulated systems must appear in the list (sorted, one row each), the
edition's controls must be there, a screenshot is saved, and Cancel is
pressed so that the program ends.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "gui-support"))
import nvgui  # noqa: E402


def main():
    edition, shot, rows = sys.argv[1], sys.argv[2], sys.argv[3:]
    caption = "Wavedial Update" if edition == "oem" else "OrvoUpdate : 5.2 Build 737.0 Rel"
    try:
        win = nvgui.wait_for_window(caption, timeout=40)
        nvgui.wait_for_rows(win, sorted(rows), timeout=20)
        nvgui.find(win, "push button", "Start")
        radios = ["Local Network", "Internet", "This Computer"]
        if edition == "oem":
            nvgui.find(win, "label", "Local Systems")
            present = [n.name for _, n in nvgui.walk(win) if n.getRoleName() in ("radio button", "check box")]
            if present:
                raise nvgui.GuiError("the OEM edition shows %r" % present)
        else:
            for text in radios:
                nvgui.find(win, "radio button", text)
            nvgui.find(win, "check box", "Shutdown When Done")
        nvgui.screenshot(shot, win)
        print("screenshot: %s" % shot)
        nvgui.press(win, "Cancel")
    except nvgui.GuiError as e:
        print("check_main: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
