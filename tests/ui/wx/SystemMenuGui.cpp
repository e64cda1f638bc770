// The main window on a real screen, as a technician meets it. GTK windows
// have no system menu, so its entry is the dialog's context menu, while an
// edit keeps its own; the list holds more lines than it shows, one of them
// ending in a line feed. A checker right-clicks an edit and the dialog,
// chooses "About NVUPDATE..." and closes the About box and the dialog, and
// looks at the list, the window's hints and a screenshot of the window; this
// program passes when the About box ran and returned OK.
//
//   nv_system_menu_gui <output folder>
#include "res/Template.h"
#include "ui/wx/WxUi.h"

#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kAboutCommand = 16;
constexpr int kListId = 1001;
constexpr int kNameEdit = 1004;
constexpr int kListLines = 30;

class CMenuDlg : public CDialog {
public:
    CMenuDlg() : CDialog(102) {}
    int m_aboutResult = 0;

protected:
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        AppendSystemMenu(kAboutCommand, LoadStringResource(IDS_ABOUTBOX));
        SetIcon(IDR_MAINFRAME);
        // The name edit as the Internet target has it: enabled, with text.
        EnableControl(kNameEdit, true);
        SetControlText(kNameEdit, "HOUSE-7");
        CListBox list;
        CDataExchange dx(this, false);
        DDX_Control(&dx, kListId, list);
        for (int i = 0; i < kListLines; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, i == 3 ? "SYSTEM %02d\n" : "SYSTEM %02d", i);
            list.AddString(line);
        }
        return true;
    }
    void OnSysCommand(int commandId) override
    {
        if (commandId == kAboutCommand) {
            CDialog about(IDD_ABOUTBOX, this);
            m_aboutResult = about.DoModal();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    return NvRunWxProgram(argc, argv, [] {
        // Nobody may leave this program waiting for a click forever.
        wxTimer watchdog;
        watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) { std::_Exit(3); });
        watchdog.StartOnce(60000);
        CMenuDlg dlg;
        const int result = dlg.DoModal();
        return result == IDCANCEL && dlg.m_aboutResult == IDOK ? 0 : 1;
    });
}
