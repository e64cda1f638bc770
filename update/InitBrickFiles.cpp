/*
 * Starts the history-file initialisation on a controller board and waits for it to finish. The
 * request goes out under this step's sink number, and OnMessage records each progress notice.
 * Execute's loop ends when 100 % has been reported and no further notice arrives for kQuietMs,
 * when kLimitMs runs out, or when the connection drops.
 */
#include "update/ControlSteps.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "update/UpdateHost.h"

CInitBrickFiles::CInitBrickFiles() : m_lastProgressTick(GetTickCountMs())
{
}

int CInitBrickFiles::Execute(CUpdateHost& dlg)
{
    // A gateway PC has no history files, so the step returns 0 at once without starting or
    // finishing.
    if (IsGatewayPc(dlg.GetSystemEntry()))
        return 0;
    m_updateDlg = &dlg;
    m_running = 1;
    m_finished = 0;
    dlg.AddLine("Initializing History Files..");
    const uint32_t start = GetTickCountMs();

    // The progress notices come back to this step's own number.
    if (g_pServer) {
        g_pServer->RegisterSink(this);
        CNVMSG request(GetSinkNumber(), NV_MSG_INIT_HISTORY);
        g_pServer->SendMessage(&request);
    }
    while (ElapsedMs(start) < kLimitMs && !m_finished) {
        PumpAndSleep();
        if (g_pServer)
            g_pServer->PumpMessages(20);
        if (!g_pServer || !g_pServer->IsConnected()) {
            Finish(true);
            return 0;
        }
        if (m_progressPercent < 100)
            continue;
        // m_lastProgressTick moves only with a notice whose text was read, so quiet time counts
        // from the last logged notice.
        if (ElapsedMs(m_lastProgressTick) > kQuietMs)
            m_finished = 1;
    }
    // The minute ran out before the gateway reported 100 % and fell silent.
    Finish(!m_finished);
    return 1;
}

void CInitBrickFiles::OnMessage(CNVMSG& record)
{
    if (record.GetCode() != NV_MSG_HISTORY_PROGRESS || !m_updateDlg)
        return;
    // The percentage is kept even when the text cannot be read.
    const bool percentRead = record.GetInt(&m_progressPercent);
    std::string text;
    if (!percentRead || !record.GetString(&text))
        return;
    m_updateDlg->SetItemProgress(static_cast<uint32_t>(m_progressPercent), 100);
    m_updateDlg->AddLine(text);
    m_lastProgressTick = GetTickCountMs();
}
