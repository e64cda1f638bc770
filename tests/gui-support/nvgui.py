"""Checking the real program's windows through AT-SPI, as a person sees them.

Run the program and the checker on one private display with run-gui.sh, and
use Debian's /usr/bin/python3 (pyatspi is installed for it only):

    tests/gui-support/run-gui.sh sh -c '
        ./build/app/nvupdate & app=$!
        /usr/bin/python3 check_main.py; status=$?
        kill $app; exit $status'

and in check_main.py:

    import sys; sys.path.insert(0, "tests/gui-support")
    import nvgui
    win = nvgui.wait_for_window("OrvoUpdate", timeout=20)   # frame or dialog by caption
    print(nvgui.dump(win))                                   # the accessible tree, one node a line
    nvgui.press(win, "Cancel")                               # push button by its text
    rows = nvgui.list_rows(win)                              # texts of the first list's cells
    nvgui.screenshot("build/test-output/main-dialog.png", win) # the window alone
    nvgui.right_click(win)                                   # the window menu
    nvgui.choose_menu_item("About NVUPDATE...")

run-with-checker.sh runs a program and a checker script side by side and
passes when both do (see tests/remote/gui for an example with ctest).

Every wait is bounded; every function raises nvgui.GuiError with a readable
message (and the tree dumped) when the thing is not there. A program answers
AT-SPI only while its event loop runs, so ask while it waits for the user.
"""

import os
import subprocess
import time

import pyatspi
from gi.repository import GLib


class GuiError(Exception):
    pass


def _children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # a node that went away while we walked
        return []


def walk(node, depth=0):
    """Yields (depth, node) for node and everything below it."""
    yield depth, node
    for child in _children(node):
        if child is not None:
            yield from walk(child, depth + 1)


def dump(node):
    """The accessible tree below node as text: role 'name' per line."""
    return "\n".join("  " * d + "%s '%s'" % (n.getRoleName(), n.name) for d, n in walk(node))


def _windows():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in _children(desktop):
        for win in _children(app):
            if win is not None:
                yield app, win


def wait_for_window(caption, timeout=20.0, app_name=None):
    """The top-level window (frame or dialog) whose accessible name is caption."""
    deadline = time.monotonic() + timeout
    seen = []
    while time.monotonic() < deadline:
        seen = []
        for app, win in _windows():
            seen.append("%s: %s '%s'" % (app.name, win.getRoleName(), win.name))
            if win.name == caption and (app_name is None or app.name == app_name):
                return win
        time.sleep(0.2)
    raise GuiError("no window '%s' within %.0f s; windows seen: %s" % (caption, timeout, seen))


def find(root, role, name=None, timeout=5.0):
    """The first node below root with role (e.g. 'push button', 'radio button',
    'check box', 'text', 'label', 'table cell') and, if given, name."""
    deadline = time.monotonic() + timeout
    while True:
        for _, n in walk(root):
            if n.getRoleName() == role and (name is None or n.name == name):
                return n
        if time.monotonic() >= deadline:
            raise GuiError("no %s '%s' in:\n%s" % (role, name, dump(root)))
        time.sleep(0.2)


def press(root, button_text, timeout=5.0):
    """Presses the push button with that text, as a click would."""
    button = find(root, "push button", button_text, timeout)
    button.queryAction().doAction(0)


def list_rows(root, index=0, attempts=10):
    """Texts of the rows of the index-th list box (a GTK table) below root.
    A list that changes while it is read (a row object that went away under
    the reader) is read again."""
    for attempt in range(attempts):
        try:
            tables = [n for _, n in walk(root) if n.getRoleName() == "table"]
            if len(tables) <= index:
                raise GuiError("no list box %d in:\n%s" % (index, dump(root)))
            return [c.name for c in _children(tables[index]) if c is not None and c.getRoleName() == "table cell"]
        except GLib.GError:
            if attempt + 1 == attempts:
                raise
            time.sleep(0.1)


def wait_for_rows(root, expected, timeout=10.0, index=0):
    """Waits until the list shows exactly the expected rows; returns them."""
    deadline = time.monotonic() + timeout
    rows = []
    while time.monotonic() < deadline:
        rows = list_rows(root, index)
        if rows == list(expected):
            return rows
        time.sleep(0.2)
    raise GuiError("list shows %r, expected %r" % (rows, list(expected)))


def right_click(node, dx=3, dy=3):
    """A right click at (dx, dy) pixels inside node, as a real mouse would
    (XTest through AT-SPI): opens a window's context menu, which is where the
    program's system-menu entries are on Linux."""
    x, y, _, _ = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + dx, y + dy, "b3c")


def choose_menu_item(name, timeout=5.0):
    """Chooses the menu item with that text from whatever menu is open."""
    deadline = time.monotonic() + timeout
    while True:
        for app, win in _windows():
            for _, n in walk(win):
                if n.getRoleName() == "menu item" and n.name == name:
                    n.queryAction().doAction(0)
                    return
        if time.monotonic() >= deadline:
            raise GuiError("no menu item '%s' open" % name)
        time.sleep(0.2)


def screenshot(path, node=None):
    """Saves an image of node (a window found by wait_for_window, or any
    control) as it is on screen, menus or boxes over it included; without a
    node, the whole screen (the Xvfb display)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    command = ["import", "-window", "root"]
    if node is not None:
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if w <= 0 or h <= 0 or x < 0 or y < 0:
            raise GuiError("'%s' is not on screen (%d,%d %dx%d)" % (node.name, x, y, w, h))
        command += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    subprocess.run(command + [path], check=True, timeout=30)
    return path


def press_key(keysym):
    """Presses and releases one key, given as an X keysym (0xff1b Escape)."""
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def open_menu_items(timeout=5.0):
    """Texts of the items of whatever menu is open; waits for one to open."""
    deadline = time.monotonic() + timeout
    while True:
        items = [n.name for _, win in _windows() for _, n in walk(win) if n.getRoleName() == "menu item"]
        if items or time.monotonic() >= deadline:
            return items
        time.sleep(0.2)


def window_property(caption, name):
    """An X property of the top-level window with that title, as xprop shows
    it ("" when unset): what the window asks of a window manager."""
    out = subprocess.run(["xprop", "-name", caption, name], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        raise GuiError("xprop found no window '%s': %s" % (caption, out.stderr.strip()))
    text = out.stdout.strip()
    return "" if "not found" in text or "no such atom" in text else text


def images_differ(a, b):
    """Number of pixels that differ between two screenshots (ImageMagick)."""
    out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True, timeout=30)
    text = (out.stderr or out.stdout).strip().split()[0]
    return int(float(text))
