// The reboot steps: a request the system answers by rebooting, then a watch
// until its connection drops.
#include "update/ControlSteps.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "update/UpdateHost.h"

namespace {

constexpr uint32_t kWatchLimitMs = 60000;
constexpr uint32_t kKeepAliveSpacingMs = 1000;
constexpr uint32_t kTargetWaitMs = 5000;
constexpr uint32_t kTargetDotSpacingMs = 250;
constexpr uint32_t kReceiveMs = 20;

// The request carries 0 and the code and is sent without waiting for an answer; with no session
// nothing is sent.
void SendWithoutAnswer(int16_t code)
{
    CNVMSG request(0, code);
    if (g_pServer)
        g_pServer->SendMessage(&request);
}

bool SessionUp()
{
    return g_pServer && g_pServer->IsConnected();
}

void Receive()
{
    if (g_pServer)
        g_pServer->PumpMessages(kReceiveMs);
}

// Losing the connection is the expected end; keeping it for the whole minute
// is accepted as well.
int RebootAndWatch(CUpdateProc& step, CUpdateHost& dlg, int16_t rebootCode)
{
    dlg.AddLine("Rebooting Target System");
    dlg.AddLine("Please Wait...");
    SendWithoutAnswer(rebootCode);
    dlg.AppendToLastLine(" Target System is Rebooting...");
    const uint32_t start = GetTickCountMs();
    uint32_t lastKeepAlive = start;
    // The watch ends when the session drops or after 60 s. Both ways return 1 and append the same
    // closing text.
    while (ElapsedMs(start) < kWatchLimitMs) {
        if (!SessionUp())
            break;
        step.PumpAndSleep();
        // About once a second a keep-alive goes out and a dot is added, so the line grows while
        // the system shuts down.
        if (ElapsedMs(lastKeepAlive) > kKeepAliveSpacingMs) {
            SendWithoutAnswer(NV_MSG_KEEP_ALIVE);
            dlg.AppendToLastLine(".");
            lastKeepAlive = GetTickCountMs();
        }
        Receive();
    }
    dlg.AppendToLastLine("Connection to Target System Lost");
    return 1;
}

}  // namespace

int CRebootMachine::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    // On the local machine nothing is rebooted: GATEWAY.EXE is stopped and the monitor is started
    // again. The step fails if the stop fails or the monitor does not start.
    if (dlg.GetSystemEntry().type == kTypeLocalMachine) {
        if (!ShutdownLocalProcess(dlg, "GATEWAY.EXE")) {
            Finish(true);
            return 0;
        }
        const bool started = NvStartDetached("C:\\Norvane\\MONITOR.EXE", {}, "C:\\Norvane", nullptr);
        Finish(!started);
        return started ? 1 : 0;
    }

    // A remote target first gets a 5 s wait that adds a dot about every 250 ms and keeps
    // dispatching and receiving. Only after that is the reboot request sent.
    dlg.AddLine("Waiting for target.");
    const uint32_t start = GetTickCountMs();
    uint32_t lastDot = start;
    while (ElapsedMs(start) < kTargetWaitMs) {
        if (ElapsedMs(lastDot) > kTargetDotSpacingMs) {
            dlg.AppendToLastLine(".");
            lastDot = GetTickCountMs();
        }
        PumpAndSleep();
        Receive();
    }
    const int result = RebootAndWatch(*this, dlg, NV_MSG_REBOOT_SYSTEM);
    // The watch always returns 1, so a remote reboot never marks the step failed.
    Finish(false);
    return result;
}

int CRebootBrick::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    // A board reboot skips the initial wait and uses the board's reboot code with the same watch.
    const int result = RebootAndWatch(*this, dlg, NV_MSG_REBOOT_BOARD);
    Finish(false);
    return result;
}
