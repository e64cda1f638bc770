"""The main window as a technician meets it, read through AT-SPI:

- a right click on an edit opens the edit's own menu (Cut, Copy, Paste),
  without the system-menu entry;
- a right click on the dialog opens the system menu; "About NVUPDATE..." opens
  the About box, which is checked and closed with OK;
- the overflowing list shows a scroll bar that is drawn now, not only under the
  pointer, and a line ending in a line feed takes one row like the others;
- the window asks the window manager for a minimise button and is a normal
  window (a dialog type would keep it out of the task bar);
- screenshots of the window alone; then the dialog is closed with Cancel.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "gui-support"))
import nvgui  # noqa: E402
import pyatspi  # noqa: E402

ESCAPE = 0xFF1B
MOTIF_MINIMIZE_FUNCTION = 0x8


def check_edit_menu(win):
    edit = nvgui.find(win, "text")
    _, _, w, h = edit.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    nvgui.right_click(edit, w // 2, h // 2)
    items = nvgui.open_menu_items()
    nvgui.press_key(ESCAPE)
    for wanted in ("Cut", "Copy", "Paste"):
        if wanted not in items:
            raise nvgui.GuiError("the edit's menu lacks %s: %r" % (wanted, items))
    if "About NVUPDATE..." in items:
        raise nvgui.GuiError("the edit shows the system menu: %r" % items)
    if nvgui.open_menu_items(timeout=2):
        raise nvgui.GuiError("the edit's menu did not close")


def check_list(win):
    pane = nvgui.find(win, "scroll pane")
    bars = [n for _, n in nvgui.walk(pane) if n.getRoleName() == "scroll bar"
            and n.getState().contains(pyatspi.STATE_VERTICAL)]
    if not bars or not bars[0].getState().contains(pyatspi.STATE_SHOWING):
        raise nvgui.GuiError("the list shows no vertical scroll bar")
    _, _, width, height = bars[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if width < 4 or height < 20:
        raise nvgui.GuiError("the scroll bar is only %dx%d pixels" % (width, height))
    cells = [n for _, n in nvgui.walk(pane) if n.getRoleName() == "table cell"]
    heights = {c.name: c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[3] for c in cells}
    if "SYSTEM 03" not in heights or len(set(heights.values())) != 1:
        raise nvgui.GuiError("rows differ in height: %r" % heights)


def check_minimisable(caption):
    kind = nvgui.window_property(caption, "_NET_WM_WINDOW_TYPE")
    if "_NET_WM_WINDOW_TYPE_NORMAL" not in kind:
        raise nvgui.GuiError("the main window is not a normal window: %s" % kind)
    hints = nvgui.window_property(caption, "_MOTIF_WM_HINTS")
    fields = [int(f, 16) for f in hints.split("=")[1].split(",")] if "=" in hints else []
    if len(fields) < 2 or not fields[1] & MOTIF_MINIMIZE_FUNCTION:
        raise nvgui.GuiError("the main window cannot be minimised: %s" % hints)


def main(out):
    win = nvgui.wait_for_window("OrvoUpdate", timeout=30)
    try:
        check_edit_menu(win)
        check_list(win)
        check_minimisable("OrvoUpdate")
        print("screenshot:", nvgui.screenshot(os.path.join(out, "main-window-list.png"), win))
        nvgui.right_click(win)
        nvgui.choose_menu_item("About NVUPDATE...")
        about = nvgui.wait_for_window("About NVUPDATE", timeout=10)
        nvgui.find(about, "label", "NVUPDATE Version 1.0")
        print("screenshot:", nvgui.screenshot(os.path.join(out, "about-box.png"), about))
        nvgui.press(about, "OK")
    except nvgui.GuiError as e:
        print("FAIL:", e)
        print(nvgui.dump(win))
        return 1
    finally:
        try:
            nvgui.press(win, "Cancel", timeout=2)
        except Exception:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
