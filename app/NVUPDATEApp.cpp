#include "app/NVUPDATEApp.h"

#include "app/Edition.h"
#include "app/NVUPDATEDlg.h"
#include "platform/Socket.h"
#include "ui/Dialog.h"

bool StartSockets()
{
    // Linux needs no start-up call; what can still fail is making a socket
    // (no descriptors left, no IPv4 in the kernel), and then discovery and
    // every connection would fail too.
    const NvSocket probe = NvCreateUdpSocket();
    if (probe == kNoSocket)
        return false;
    NvCloseSocket(probe);
    return true;
}

bool CNVUPDATEApp::InitInstance()
{
    if (!StartSockets()) {
        NvMessageBox("ERROR: Cannot Start Windows Sockets", "NVUPDATE", MB_OK);
        return false;
    }

    CNVUPDATEDlg dlg(IsOemEdition() ? IDD_OEM_DIALOG : IDD_NVUPDATE_DIALOG);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}
