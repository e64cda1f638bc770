#include "app/NVUPDATEApp.h"

#include "app/Edition.h"
#include "app/NVUPDATEDlg.h"
#include "platform/Socket.h"
#include "ui/Dialog.h"

bool StartSockets()
{
    // The platform layer starts the system's sockets with the first one
    // (WSAStartup on Windows; Linux needs nothing). What fails then is making
    // a socket (Winsock missing, no descriptors left, no IPv4), and discovery
    // and every connection would fail too.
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
