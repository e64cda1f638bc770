"""Drives the real nvupdate in the lab through AT-SPI, as a technician would:
select a listed system, type the password, untick "Shutdown When Done" (so
the update dialog waits for OK at the end), press Start, answer the warning,
and follow the update dialog to its last line.

    check_update.py update <shots> <row> <password> <runs> [--mid-shot]
        <runs> updates of the system listed as <row>, each to the success
        line. Writes the log of each run to <shots>/update-<n>.log, and
        screenshots of the main dialog, the warning, the update dialog at
        the end of each run and, with --mid-shot, in the middle of the OS
        image transfer of the first run. The second and later runs must
        find every file unchanged.
    check_update.py refusals <shots> <refused row> <its version> <row> <password> <wrong password>
        Start with the right password on a system whose version is out of
        range: the refusal box, word for word; then Start on another with a wrong password:
        the connection box.
    check_update.py internet <shots> <system name> <password> <unknown name>
        The Internet target: the system name and password typed, Start,
        the warning, the connecting dialog photographed while it works,
        then the update dialog to its success line. Then Start with a name
        nobody knows: the connecting dialog's last line stays 5 s, the
        dialog goes, and no message box or update dialog follows.

Cancel is pressed at the end in every case, so that the program ends.
"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "gui-support"))
import nvgui  # noqa: E402

MAIN_CAPTION = "OrvoUpdate : 5.2 Build 737.0 Rel"
UPDATE_CAPTION = "Updating System..."
CONNECT_CAPTION = "Connecting to Norvane System"
# Every way tried and failed: the discovery service, the address server and
# the relay's 10 s wait, then the last line's 5 s.
CONNECT_TIMEOUT = 90
LAST_LINE_STAYS = 5.0
BOX_CAPTION = "NVUPDATE"
WARNING_START = "WARNING: About to upgrade version."
SUCCESS_LINE = "System Upgrade to 5.2 Build 737.0 Rel successful"
FAILURE_LINE = "ERROR: An Error Occured During the Upgrade"
NO_CONNECTION = "ERROR: Cannot Create Connection to System"
IMAGE_TRANSFER = "Transfer File: \\Hard Disk2\\NK.BIN"
# A full update at the demo's scale; the reboot watch alone takes 5 s or more.
UPDATE_TIMEOUT = 240


def log(text):
    print("check_update: %s" % text, flush=True)


def table(win, index=0):
    tables = [n for _, n in nvgui.walk(win) if n.getRoleName() == "table"]
    if len(tables) <= index:
        raise nvgui.GuiError("no list box %d in:\n%s" % (index, nvgui.dump(win)))
    return tables[index]


def row_cell(win, text):
    for _, n in nvgui.walk(table(win)):
        if n.getRoleName() == "table cell" and n.name == text:
            return n
    raise nvgui.GuiError("no row '%s'" % text)


def click(node):
    """A left click in the middle of node, as a real mouse would. Start is
    clicked so: it runs the message boxes and the update dialog inside its
    handler, and pressed through AT-SPI it would hold the accessibility
    bridge until all of that is over."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b1c")


def select_row(win, text, timeout=30.0):
    """Selects the main list's row with that text, once discovery lists it."""
    deadline = time.monotonic() + timeout
    rows = []
    while time.monotonic() < deadline:
        rows = nvgui.list_rows(win)
        if text in rows:
            click(row_cell(win, text))
            start = nvgui.find(win, "push button", "Start")
            for _ in range(50):
                if start.getState().contains(pyatspi.STATE_SENSITIVE):
                    return
                time.sleep(0.1)
            raise nvgui.GuiError("Start stays disabled after selecting '%s'" % text)
        time.sleep(0.3)
    raise nvgui.GuiError("no row '%s' within %.0f s; the list shows %r" % (text, timeout, rows))


def prepare(win, password):
    """The password, and the update dialog waiting for OK at the end."""
    nvgui.find(win, "password text").queryEditableText().setTextContents(password)
    box = nvgui.find(win, "check box", "Shutdown When Done")
    if box.getState().contains(pyatspi.STATE_CHECKED):
        box.queryAction().doAction(0)
    for _ in range(50):
        if not box.getState().contains(pyatspi.STATE_CHECKED):
            return
        time.sleep(0.1)
    raise nvgui.GuiError("'Shutdown When Done' stays ticked")


def box_text(box):
    return "\n".join(n.name for _, n in nvgui.walk(box) if n.getRoleName() == "label" and n.name)


def answer_box(expected_start, button, shot, timeout=60.0):
    """Waits for the program's message box, checks how its text begins,
    saves a screenshot and presses button; returns the text."""
    box = nvgui.wait_for_window(BOX_CAPTION, timeout=timeout)
    text = box_text(box)
    if not text.startswith(expected_start):
        raise nvgui.GuiError("the message box says %r, expected it to begin with %r" % (text, expected_start))
    if shot:
        log("screenshot: %s" % nvgui.screenshot(shot, box))
    nvgui.press(box, button)
    return text


def last_row(log_table):
    """The newest log line; "" while the list is being changed (a cell
    that went away under our feet)."""
    try:
        count = log_table.childCount
        return log_table.getChildAtIndex(count - 1).name if count > 0 else ""
    except Exception:
        return ""


def log_lines(win):
    """Every log line (list_rows reads again when the list changes)."""
    return nvgui.list_rows(win)


def item_progress(win):
    bars = [n for _, n in nvgui.walk(win) if n.getRoleName() == "progress bar"]
    # Template 130 lists the total bar first, the item bar second.
    return bars[1].queryValue().currentValue if len(bars) > 1 else -1


def follow_update(mid_shot):
    """Follows the update dialog to its success or failure line; returns the
    log lines. With mid_shot, a screenshot while the OS image is on its way."""
    win = nvgui.wait_for_window(UPDATE_CAPTION, timeout=60)
    log_table = table(win)
    deadline = time.monotonic() + UPDATE_TIMEOUT
    last = ""
    while time.monotonic() < deadline:
        last = last_row(log_table)
        if last in (SUCCESS_LINE, FAILURE_LINE):
            break
        if mid_shot and last == IMAGE_TRANSFER and 0 < item_progress(win) < 100:
            log("screenshot: %s" % nvgui.screenshot(mid_shot, win))
            mid_shot = None
        time.sleep(0.05 if mid_shot else 0.5)
    return win, log_lines(win)


def x_window(caption):
    """(x, y, width, height) of the shown top-level window with that title,
    or None. Asked of the X server: while the program connects it pumps no
    messages, so AT-SPI gets no answer from it, but what it painted is on
    the screen."""
    out = subprocess.run(["xwininfo", "-name", caption], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        return None
    info = {}
    for line in out.stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    if info.get("Map State") != "IsViewable":
        return None
    return tuple(int(info[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def selected_band(ppm):
    """Height in pixels of the selected row in a picture (binary PPM, 8 bits
    a sample): the tallest run of pixel lines that are mostly the selection's
    blue. White text on the blue still leaves more than half of a line blue;
    an unselected row has none. 0 when no row is selected in the picture."""
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        if ppm[at:at + 1] == b"#":
            at = ppm.index(b"\n", at)
            continue
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise nvgui.GuiError("unexpected picture format %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    pixels = memoryview(ppm)[at + 1:]
    best = run = 0
    for y in range(height):
        line = pixels[y * width * 3:(y + 1) * width * 3]
        blue = sum(1 for x in range(0, width * 3, 3) if line[x + 2] >= 150 and line[x + 2] - line[x] >= 80)
        run = run + 1 if blue * 10 >= width * 3 else 0
        best = max(best, run)
    return best


def watch_connecting(shots, name):
    """Photographs the connecting dialog as often as the screen can be read
    from when it appears until it goes; keeps every picture that differs
    from the one before as <name>-<n>.png and the last as <name>.png.
    Returns how long the last picture stayed on screen (at least), in
    seconds, the height of the selected row in the last picture and the
    tallest it was in any picture (selected_band)."""
    deadline = time.monotonic() + 30
    while x_window(CONNECT_CAPTION) is None:
        if time.monotonic() > deadline:
            raise nvgui.GuiError("the connecting dialog did not appear within 30 s")
        time.sleep(0.1)
    deadline = time.monotonic() + CONNECT_TIMEOUT
    kept, previous, since, last_seen = 0, None, None, None
    band, tallest = 0, 0
    # Raw pixels, no metadata: equal pictures are equal bytes.
    raw = os.path.join(shots, "%s-now.ppm" % name)
    while time.monotonic() < deadline:
        geometry = x_window(CONNECT_CAPTION)
        if geometry is None:
            break
        x, y, w, h = geometry
        taken = time.monotonic()
        if subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                           "-depth", "8", raw],
                          timeout=30).returncode != 0 or x_window(CONNECT_CAPTION) is None:
            break   # the dialog went while it was photographed
        with open(raw, "rb") as f:
            pixels = f.read()
        if pixels != previous:
            kept += 1
            subprocess.run(["convert", raw, os.path.join(shots, "%s-%d.png" % (name, kept))], check=True, timeout=30)
            previous, since = pixels, taken
            band = selected_band(pixels)
            tallest = max(tallest, band)
        last_seen = taken
        time.sleep(0.2)
    else:
        raise nvgui.GuiError("the connecting dialog stayed longer than %d s" % CONNECT_TIMEOUT)
    if previous is None:
        raise nvgui.GuiError("the connecting dialog went before it could be photographed")
    final = os.path.join(shots, "%s.png" % name)
    subprocess.run(["cp", os.path.join(shots, "%s-%d.png" % (name, kept)), final], check=True, timeout=10)
    log("screenshot: %s (%d pictures while it worked)" % (final, kept))
    if os.path.exists(raw):
        os.remove(raw)
    return last_seen - since, band, tallest


def start_internet(main, name, password):
    nvgui.find(main, "radio button", "Internet").queryAction().doAction(0)
    edits = [n for _, n in nvgui.walk(main) if n.getRoleName() == "text"]
    if len(edits) != 1:
        raise nvgui.GuiError("expected one name edit, found %d in:\n%s" % (len(edits), nvgui.dump(main)))
    edits[0].queryEditableText().setTextContents(name)
    prepare(main, password)
    start = nvgui.find(main, "push button", "Start")
    for _ in range(50):
        if start.getState().contains(pyatspi.STATE_SENSITIVE):
            break
        time.sleep(0.1)
    time.sleep(0.5)
    click(start)


def internet(shots, name, password, unknown):
    main = nvgui.wait_for_window(MAIN_CAPTION, timeout=60)
    start_internet(main, name, password)
    answer_box(WARNING_START, "Yes", None)
    watch_connecting(shots, "connecting")   # its last picture may be taken in the middle of a repaint
    win, lines = follow_update(None)
    with open(os.path.join(shots, "update-1.log"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    end_shot = os.path.join(shots, "update-1-end.png")
    log("update: %d log lines, the last: %s" % (len(lines), lines[-1] if lines else "none"))
    if not lines or lines[-1] != SUCCESS_LINE:
        log("screenshot: %s" % nvgui.screenshot(end_shot, win))
        raise nvgui.GuiError("the update ended with %r (log in update-1.log)" % (lines[-1:] or "nothing"))
    ok = nvgui.find(win, "push button", "OK", timeout=5)
    time.sleep(0.5)
    log("screenshot: %s" % nvgui.screenshot(end_shot, win))
    ok.queryAction().doAction(0)

    start_internet(main, unknown, password)
    answer_box(WARNING_START, "Yes", None)
    stayed, band, tallest = watch_connecting(shots, "connecting-failed")
    log("the last line stayed %.1f s; its selected row is %d pixels high, the tallest seen %d" % (stayed, band, tallest))
    # The pictures take their time on a busy machine: a sample proves a
    # little less than the pause. Much more means the last line never came
    # into view and the picture of the relay's 10 s wait simply stayed.
    if stayed < LAST_LINE_STAYS - 2.0:
        raise nvgui.GuiError("the last line stayed only %.1f s" % stayed)
    if stayed > LAST_LINE_STAYS + 3.0:
        raise nvgui.GuiError("the picture did not change for the last %.1f s: the last line was not shown" % stayed)
    # The last line is the selected one: in the picture that stayed it must
    # be a whole row, as tall as any selected row the pictures showed, not
    # a strip at the bottom edge of the list. Two pixel lines of slack: the
    # text keeps clear of the row's edges by more than that.
    if tallest == 0:
        raise nvgui.GuiError("no picture of the connecting dialog shows a selected line")
    if band < tallest - 2:
        raise nvgui.GuiError("the last line shows only %d of %d pixel lines: it is not wholly in view" % (band, tallest))
    nvgui.wait_for_window(MAIN_CAPTION, timeout=10)
    if any(w.name in (UPDATE_CAPTION, BOX_CAPTION, CONNECT_CAPTION) for _, w in nvgui._windows()):
        raise nvgui.GuiError("a window is open after the failed attempt: %r" % [w.name for _, w in nvgui._windows()])
    return main


def run_update(main, shots, row, password, number, mid_shot):
    select_row(main, row)
    prepare(main, password)
    if number == 1:
        # GTK repaints when idle: a picture taken at once can still show
        # Start greyed although it is enabled.
        time.sleep(1)
        log("screenshot: %s" % nvgui.screenshot(os.path.join(shots, "main-dialog.png"), main))
    click(nvgui.find(main, "push button", "Start"))
    answer_box(WARNING_START, "Yes", os.path.join(shots, "warning.png") if number == 1 else None)
    win, lines = follow_update(mid_shot)
    with open(os.path.join(shots, "update-%d.log" % number), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    end_shot = os.path.join(shots, "update-%d-end.png" % number)
    if not lines or lines[-1] != SUCCESS_LINE:
        log("screenshot: %s" % nvgui.screenshot(end_shot, win))
        raise nvgui.GuiError("update %d ended with %r (log in update-%d.log)"
                             % (number, lines[-1:] or "nothing", number))
    # Cancel becomes OK after the success line; let GTK draw that first.
    ok = nvgui.find(win, "push button", "OK", timeout=5)
    time.sleep(0.5)
    log("screenshot: %s" % nvgui.screenshot(end_shot, win))
    ok.queryAction().doAction(0)
    return lines


def unchanged_faults(lines):
    """What a second update did beyond checking: every file and the image
    must be found unchanged, so nothing is transferred."""
    faults = [line for line in lines if line.startswith("Transfer File: ")]
    checks = [line for line in lines if line.startswith("Checking File: ")]
    faults += [line for line in checks if not line.endswith("  CheckSum OK")]
    if not checks:
        faults.append("no file was checked at all")
    return faults


def update(shots, row, password, runs, mid_shot):
    main = nvgui.wait_for_window(MAIN_CAPTION, timeout=60)
    for number in range(1, runs + 1):
        shot = os.path.join(shots, "update-1-transfer.png") if mid_shot and number == 1 else None
        lines = run_update(main, shots, row, password, number, shot)
        log("update %d: %d log lines, the last: %s" % (number, len(lines), lines[-1]))
        if shot and not os.path.exists(shot):
            raise nvgui.GuiError("the OS image transfer was never seen under way")
        if number > 1:
            faults = unchanged_faults(lines)
            if faults:
                raise nvgui.GuiError("update %d changed files: %r" % (number, faults[:10]))
    return main


def refusals(shots, refused_row, version, row, password, wrong_password):
    main = nvgui.wait_for_window(MAIN_CAPTION, timeout=60)
    select_row(main, refused_row)
    prepare(main, password)
    click(nvgui.find(main, "push button", "Start"))
    answer_box(WARNING_START, "Yes", None)
    refusal = ("ERROR:\nCannot Upgrade From Version:\n%s\nto Version\n5.2.737.0\n"
               "Minimum Version : 4.0.222.0\nMaximum Version : 5_2_737_0" % version)
    text = answer_box(refusal, "OK", os.path.join(shots, "version-refused.png"))
    if text != refusal:
        raise nvgui.GuiError("the refusal box says %r, expected %r" % (text, refusal))

    select_row(main, row)
    prepare(main, wrong_password)
    click(nvgui.find(main, "push button", "Start"))
    answer_box(WARNING_START, "Yes", None)
    answer_box(NO_CONNECTION, "OK", os.path.join(shots, "wrong-password.png"))
    # The list keeps its entries after a refusal; no update dialog opened.
    select_row(main, refused_row, timeout=5)
    if any(w.name == UPDATE_CAPTION for _, w in nvgui._windows()):
        raise nvgui.GuiError("an update dialog opened after a refusal")
    return main


def main(argv):
    mode, shots = argv[1], argv[2]
    os.makedirs(shots, exist_ok=True)
    try:
        if mode == "update":
            update(shots, argv[3], argv[4], int(argv[5]), "--mid-shot" in argv[6:])
        elif mode == "refusals":
            refusals(shots, *argv[3:8])
        elif mode == "internet":
            internet(shots, *argv[3:6])
        else:
            raise nvgui.GuiError("unknown mode %r" % mode)
        status = 0
    except Exception as e:  # noqa: BLE001 -- whatever went wrong, the program must still end
        log("FAIL: %s" % e)
        status = 1
    # Whatever happened, end the program: close what is open, then Cancel.
    for caption, buttons in ((BOX_CAPTION, ("OK", "No")), (UPDATE_CAPTION, ("OK", "Done", "Cancel")),
                             (MAIN_CAPTION, ("Cancel",))):
        try:
            w = nvgui.wait_for_window(caption, timeout=1)
        except nvgui.GuiError:
            continue
        for text in buttons:
            try:
                nvgui.press(w, text, timeout=1)
                break
            except nvgui.GuiError:
                pass
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
