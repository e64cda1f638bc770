#include "remote/ConnectDlg.h"

#include "platform/Clock.h"

namespace {
constexpr uint32_t kLinePauseMs = 100;
}

void CConnectDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Control(dx, IDC_CONNECT_STATUS, m_lbStatus);
}

void CConnectDlg::ShowStatus(std::string line)
{
    // Selecting the newest line scrolls it into view, as the update log
    // does: otherwise the last lines, the failure reason among them, stay
    // below the five rows the list shows.
    m_lbStatus.SetCurSel(m_lbStatus.AddString(line));
    UpdateData(false);
    UpdateWindow();
    SleepMs(kLinePauseMs);
}

bool CConnectDlg::CanContinue()
{
    NvDispatchOneMessage();
    return !m_cancelled;
}

void CConnectDlg::OnCancel()
{
    m_cancelled = true;
    CDialog::OnCancel();
}
