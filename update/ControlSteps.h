// The steps that control the system itself rather than move files: stop its
// programs, clean, format a board's flash, rebuild a board's history files,
// reboot, and log in again afterwards.
//
// Each sends one request over the session and judges only whether the answer
// (code + 1) came in time. On this computer (type 100) the monitor, system
// exit, clean and reboot steps act on local processes and folders instead.
#pragma once

#include "update/UpdateProc.h"

#include <cstdint>

class CShutDownMonitor : public CUpdateProc {
public:
    int Execute(CUpdateHost& dlg) override;
};

class CSystemExit : public CUpdateProc {
public:
    int Execute(CUpdateHost& dlg) override;
};

class CCleanFiles : public CUpdateProc {
public:
    int Execute(CUpdateHost& dlg) override;
};

// Board step: a gateway PC never gets it (Execute returns 0 untouched).
class CFormatFlash : public CUpdateProc {
public:
    int Execute(CUpdateHost& dlg) override;
};

// Board step: asks the gateway to rebuild the history files and follows its
// progress notices (8003: percentage, text), which come to this step's own
// sink number. Done once 100 percent was reported and the gateway then stayed
// silent for more than 5 s; failed when the session drops or 60 s pass first.
class CInitBrickFiles : public CUpdateProc {
public:
    static constexpr uint32_t kLimitMs = 60000;
    static constexpr uint32_t kQuietMs = 5000;

    CInitBrickFiles();
    int Execute(CUpdateHost& dlg) override;
    void OnMessage(CNVMSG& record) override;

    int32_t GetProgressPercent() const { return m_progressPercent; }

private:
    int32_t m_progressPercent = 0;
    uint32_t m_lastProgressTick;
    CUpdateHost* m_updateDlg = nullptr;  // not owned; null until Execute
};

// Sends the reboot and watches the connection drop, for at most 60 s; never
// fails. On this computer: stops GATEWAY.EXE and starts MONITOR.EXE again.
class CRebootMachine : public CUpdateProc {
public:
    int Execute(CUpdateHost& dlg) override;
};

class CRebootBrick : public CUpdateProc {
public:
    int Execute(CUpdateHost& dlg) override;
};

// Logs in again to the system's address after a reboot: an attempt a second,
// for at most 60 s.
class CReconnectSystem : public CUpdateProc {
public:
    static constexpr uint32_t kLimitMs = 60000;
    static constexpr uint32_t kAttemptSpacingMs = 1000;
    // The login carries it unchanged; the first login of the Start flow has 3.
    static constexpr int kClientType = -1;

    int Execute(CUpdateHost& dlg) override;
};
