#include "update/ControlSteps.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/NVServer.h"
#include "update/UpdateHost.h"

int CReconnectSystem::Execute(CUpdateHost& dlg)
{
    const CSystemEntry& entry = dlg.GetSystemEntry();
    if (entry.type == kTypeLocalMachine)
        return 0;
    m_running = 1;
    dlg.AddLine("Reconnecting To System..");
    const uint32_t start = GetTickCountMs();
    uint32_t lastAttempt = start;
    while (ElapsedMs(start) < kLimitMs) {
        if (ElapsedMs(lastAttempt) > kAttemptSpacingMs) {
            dlg.AppendToLastLine(".");
            if (g_pServer && g_pServer->OpenDirect(entry.address, entry.port, kClientType)) {
                Finish(false);
                return 1;
            }
            lastAttempt = GetTickCountMs();
        }
        PumpAndSleep();
    }
    Finish(true);
    return 0;
}
