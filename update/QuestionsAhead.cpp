/*
 * Lets a step send its question before its turn and collect the answer later. CQuestionAhead keeps
 * the sent query together with the serial number of the connection it went out on; IsOut decides
 * whether that question is still worth waiting for, and Ask either waits for it or asks afresh.
 * SendQuestionsAhead walks the plan from its start and sends ahead up to inFlight questions.
 */
#include "update/QuestionsAhead.h"

#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "update/UpdateProc.h"
#include "update/WindowAliveSink.h"

#include <cctype>
#include <set>

namespace {

uint32_t CurrentConnection()
{
    return g_pServer ? g_pServer->GetSocket()->GetConnectionSerial() : 0;
}

}  // namespace

CQuestionAhead::CQuestionAhead() = default;
CQuestionAhead::~CQuestionAhead() = default;

bool CQuestionAhead::Send(CNVMSG& request, uint32_t timeoutMs)
{
    // Cleared first, so a failed send leaves no question counted as out.
    m_out = false;
    m_query = std::make_unique<CNVQuery>();
    m_query->SetTimeout(timeoutMs);
    if (!m_query->Send(request))
        return false;
    m_connection = CurrentConnection();
    m_out = true;
    return true;
}

bool CQuestionAhead::IsOut() const
{
    if (!m_out)
        return false;
    // An answer that has already arrived counts even after a disconnect. Without one, the question
    // counts only while the server is still connected on the same connection serial it was sent
    // on.
    return m_query->HasAnswer() || (g_pServer && g_pServer->IsConnected() && CurrentConnection() == m_connection);
}

bool CQuestionAhead::Ask(CNVMSG** answer, CNVMSG& request, uint32_t timeoutMs)
{
    const bool out = IsOut();
    // Cleared before waiting, so a question sent ahead is used by at most one Ask.
    m_out = false;
    // A question may wait up to a minute: the window answers meanwhile.
    CWindowAliveSink alive;
    if (out) {
        m_query->SetTimeout(timeoutMs);
        return m_query->Wait(answer, &alive);
    }
    // No usable early question: the request is sent now on a new query.
    m_query = std::make_unique<CNVQuery>();
    m_query->SetTimeout(timeoutMs);
    return m_query->Ask(answer, request, &alive);
}

// For example, kind "CHECK" and name "a.dll" give "CHECK A.DLL", so names that differ only in case
// share a key.
std::string QuestionKeyFor(const std::string& kind, const std::string& name)
{
    std::string key = kind + " ";
    for (const char c : name)
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

void SendQuestionsAhead(CNVObList<CUpdateProc>& steps, const CSystemEntry& system, int inFlight)
{
    if (!g_pServer || !g_pServer->IsConnected())
        return;
    std::set<std::string> asked;
    int out = 0;
    for (CUpdateProc* step : steps) {
        const std::string key = step->QuestionKey(system);
        // The walk ends rather than skips, so only an unbroken leading run of steps with distinct
        // keys is asked ahead.
        if (key.empty() || !asked.insert(key).second)
            return;
        if (step->QuestionIsOut()) {
            ++out;
            continue;
        }
        // Questions already out count toward inFlight, and a failed send also ends the walk.
        if (out >= inFlight || !step->SendQuestionAhead())
            return;
        ++out;
    }
}
