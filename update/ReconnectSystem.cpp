#include "update/ControlSteps.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/NVServer.h"
#include "update/UpdateHost.h"
#include "update/WindowAliveSink.h"

namespace {

// A system reached over the Internet has no address in its entry: it is
// reached again by the route the session remembers (discovery service or
// address server, maybe through the relay), not by a connect to 0.0.0.0.
bool LogInAgain(const CSystemEntry& entry, int clientType)
{
    if (!g_pServer)
        return false;
    // The connect, challenge and login each wait seconds for a rebooting
    // system; the window answers throughout.
    CWindowAliveSink alive;
    if (entry.address == 0 && g_pServer->HasReconnectWay())
        return g_pServer->ReconnectByWay(&alive);
    return g_pServer->OpenDirect(entry.address, entry.port, clientType, &alive);
}

}  // namespace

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
            if (LogInAgain(entry, kClientType)) {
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
