// The brick-type dialog on a real screen, run modally over a RAM-loader entry
// as the Start flow runs it. A checker picks "Pool" with the mouse and presses
// OK; this program passes when the dialog ended with OK and the entry holds
// the Pool brick's code, type and subtype.
//
//   nv_fix_brick_gui <output folder>
#include "brick/FixBrickDlg.h"
#include "common/SystemEntry.h"
#include "ui/wx/WxUi.h"

#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    return NvRunWxProgram(argc, argv, [] {
        // Nobody may leave this program waiting for a click forever.
        wxTimer watchdog;
        watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) { std::_Exit(3); });
        watchdog.StartOnce(60000);

        CSystemEntry entry("RAM LOADER(10.77.5.11)", 0x0B054D0Au, 80, kTypeRamLoader, 255);
        CFixBrickDlg dlg(entry);
        const int result = dlg.DoModal();
        std::printf("result=%d brickKind=%d type=%d subtype=%d\n", result, entry.brickKind, entry.type, entry.subtype);
        return result == IDOK && entry.brickKind == 6 && entry.type == 2 && entry.subtype == 12 ? 0 : 1;
    });
}
