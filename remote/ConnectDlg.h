// The small window that lists, line by line, what an Internet connection
// attempt is doing. The connection code runs on the user-interface thread
// and pumps no messages, so every line is painted before ShowStatus returns.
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

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    CListBox m_lbStatus;
};
