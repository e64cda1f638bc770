#include "update/UpdateProc.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "protocol/SocketUtil.h"
#include "ui/Dialog.h"
#include "update/UpdateHost.h"
#include "update/WindowAliveSink.h"

int ItemProgressPercent(uint32_t done, uint32_t total)
{
    if (total < 10000)
        return 0;
    // Wide enough for files past 42 MB, where done * 100 leaves 32 bits.
    return static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
}

int CUpdateProc::Execute(CUpdateHost& dlg)
{
    (void)dlg;
    return 0;
}

int CUpdateProc::WaitSendReady()
{
    for (;;) {
        if (!g_pServer || !g_pServer->IsConnected())
            return 0;
        const NvSocket socket = g_pServer->GetSocket()->GetHandle();
        if (PollWritable(socket))
            return 1;
        // A dispatched message may end the session: looked at again above.
        if (NvDispatchOneMessage())
            continue;
        if (g_pServer->PumpMessages(0) == NV_POLL_HANDLED)
            continue;
        // A pause that ends as soon as there is room: a fixed sleep here
        // would idle the transfer every time the send buffer fills.
        WaitWritable(socket, 10);
    }
}

void CUpdateProc::PumpAndSleep()
{
    NvDispatchOneMessage();
    SleepMs(50);
}

void CUpdateProc::PauseForRetry(uint32_t ms)
{
    constexpr uint32_t kSliceMs = 50;
    const uint32_t start = GetTickCountMs();
    bool triedConnect = false;
    for (uint32_t elapsed = 0; elapsed < ms; elapsed = ElapsedMs(start)) {
        NvDispatchOneMessage();
        // A dispatched message may end the session: looked at again here.
        const bool lost = g_pServer && !g_pServer->IsConnected() && g_pServer->CanConnectAgain();
        if (lost && !triedConnect) {
            // One attempt a pause: a general poll would connect again every
            // slice, and each refused connect waits out its own 10 s.
            triedConnect = true;
            // A lookup and login over the Internet cannot be done within the
            // pause; it ends by its own limits. A connect to the stored
            // address ends with the pause. The window stays alive in both.
            CWindowAliveSink byItsOwnLimits;
            CWindowAliveSink untilPauseEnds(start, ms);
            g_pServer->ConnectAgain(g_pServer->HasReconnectWay() ? &byItsOwnLimits : &untilPauseEnds);
            continue;
        }
        const uint32_t left = ms - elapsed;
        const uint32_t slice = left < kSliceMs ? left : kSliceMs;
        const uint32_t before = GetTickCountMs();
        const int result = g_pServer && !lost ? g_pServer->PumpMessages(slice) : NV_POLL_LOST;
        // A poll that came back at once without news (nothing to reconnect
        // to, or the attempt is spent) must not turn the pause into a spin.
        if (result != NV_POLL_HANDLED && GetTickCountMs() == before)
            SleepMs(slice);
    }
}
