// The system-menu entry on a real screen: GTK windows have no system menu, so
// the entry is the dialog's context menu. A checker right-clicks the dialog,
// chooses "About NVUPDATE..." and closes the About box and the dialog; this
// program passes when the About box ran and returned OK.
//
//   nv_system_menu_gui <output folder>
#include "res/Template.h"
#include "ui/wx/WxUi.h"

#include <wx/timer.h>

#include <cstdlib>

namespace {

constexpr int kAboutCommand = 16;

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
