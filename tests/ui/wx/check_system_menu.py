"""Opens the About box through the dialog's context menu (the system menu on
Linux), checks its text, closes it with OK and the dialog with Cancel."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "gui-support"))
import nvgui  # noqa: E402


def main(out):
    win = nvgui.wait_for_window("OrvoUpdate", timeout=30)
    try:
        nvgui.right_click(win)
        nvgui.choose_menu_item("About NVUPDATE...")
        about = nvgui.wait_for_window("About NVUPDATE", timeout=10)
        nvgui.find(about, "label", "NVUPDATE Version 1.0")
        nvgui.screenshot(os.path.join(out, "about-box.png"))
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
