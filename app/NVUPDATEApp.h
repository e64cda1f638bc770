// The application object: starts the program's use of sockets, picks the
// edition's main dialog and runs it. When the dialog closes, the program ends.
#pragma once

class CNVUPDATEDlg;

class CNVUPDATEApp {
public:
    // Always false: there is nothing to run after the main dialog.
    bool InitInstance();

    // The main dialog while it runs, otherwise null.
    CNVUPDATEDlg* m_pMainWnd = nullptr;
};

// Whether the program can use sockets at all; a UDP socket is made and closed.
bool StartSockets();
