// The small window that lists, line by line, what an Internet connection
// attempt is doing. The connection code runs on the user-interface thread,
// so every line is painted before ShowStatus returns, and every wait of the
// attempt asks CanContinue, which keeps the windows alive meanwhile. Closing
// the window is the attempt's Cancel.
#pragma once

#include "protocol/StatusSink.h"
#include "ui/Dialog.h"

#include <string>

constexpr int IDD_CONNECTING = 129;
constexpr int IDC_CONNECT_STATUS = 1006;

class CConnectDlg : public CDialog, public CStatusSink {
public:
    CConnectDlg() : CDialog(IDD_CONNECTING) {}

    // Appends line as the last list entry and brings it into view,
    // repaints, then pauses 100 ms so that a person can follow the lines.
    void ShowStatus(std::string line) override;
    // Dispatches one waiting window message (a click on the close box among
    // them); false once the window was closed.
    bool CanContinue() override;
    // The close box: the attempt stops at its next wait.
    void OnCancel() override;
    bool WasCancelled() const { return m_cancelled; }

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    CListBox m_lbStatus;
    bool m_cancelled = false;
};
