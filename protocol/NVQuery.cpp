#include "protocol/NVQuery.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "protocol/StatusSink.h"

CNVQuery::~CNVQuery()
{
    FreeAnswer();
    Unregister();
}

void CNVQuery::FreeAnswer()
{
    delete m_answer;
    m_answer = nullptr;
}

void CNVQuery::Unregister()
{
    if (g_pServer)
        g_pServer->UnregisterSink(this);
}

bool CNVQuery::Send(CNVMSG& request)
{
    m_sent = false;
    if (!g_pServer || !g_pServer->IsConnected())
        return false;
    g_pServer->RegisterSink(this);
    m_waiting = true;
    request.SetSinkNumber(GetSinkNumber());
    if (!g_pServer->SendMessage(&request)) {
        Unregister();
        return false;
    }
    m_expectedCode = static_cast<int16_t>(request.GetCode() + 1);
    m_sent = true;
    return true;
}

bool CNVQuery::Wait(CNVMSG** answer, CStatusSink* abortSink)
{
    if (!m_sent)
        return false;
    // Not armed again here: an answer that came in between Send and Wait
    // (a question sent ahead of its turn) is taken at once.
    const uint32_t start = GetTickCountMs();
    for (;;) {
        // Time is looked at before a delivered answer: an answer that came in
        // during a poll that ended after the time-out is not taken.
        if (ElapsedMs(start) >= m_timeoutMs) {
            m_waiting = false;
            Unregister();
            return false;
        }
        if (abortSink && !abortSink->CanContinue()) {
            Unregister();
            return false;
        }
        if (m_waiting) {
            if (!g_pServer || g_pServer->Poll(nullptr, GetSinkNumber(), kPollMs) == 0) {
                Unregister();
                m_waiting = false;
                return false;
            }
            continue;
        }
        Unregister();
        m_waiting = false;
        if (!m_answer || m_answer->GetCode() != m_expectedCode)
            return false;
        m_answer->Rewind();
        if (answer)
            *answer = m_answer;
        return true;
    }
}

bool CNVQuery::Ask(CNVMSG** answer, CNVMSG& request, CStatusSink* waitSink)
{
    FreeAnswer();
    return Send(request) && Wait(answer, waitSink);
}

void CNVQuery::OnMessage(CNVMSG& record)
{
    if (record.GetSinkNumber() == CNVMSG::kAllSinks)
        return;
    FreeAnswer();
    m_answer = record.Clone();
    m_waiting = false;
    Unregister();
}
