// Questions sent ahead of their step's turn.
//
// Over a long round trip every step that only asks (a folder check, the size
// and sum of a file) would wait one whole round trip for its answer. So the
// runner sends the questions of the steps that follow the current one before
// their turn, up to kQuestionsInFlight of them, each through a query of the
// step's own. The system answers in order, the session keeps each answer for
// its query's sink number, and each step takes its answer when its turn
// comes and writes its lines then, in their order, with the results they
// would have had.
//
// The window never passes a step that may change what a later question
// answers: every step that is not such a question (a clean, a transfer of
// the OS image, the control steps), and a second question about the same
// name (its answer may depend on the first one's transfer). A copy step's
// own transfer comes after the questions sent ahead of it, but it changes
// only its own file, which nobody else in the window asks about.
#pragma once

#include "protocol/NVObList.h"

#include <cstdint>
#include <memory>
#include <string>

class CNVMSG;
class CNVQuery;
class CSystemEntry;
class CUpdateProc;

constexpr int kQuestionsInFlight = 32;

// One step's question, sent ahead or asked in its turn.
class CQuestionAhead {
public:
    CQuestionAhead();
    ~CQuestionAhead();
    CQuestionAhead(const CQuestionAhead&) = delete;
    CQuestionAhead& operator=(const CQuestionAhead&) = delete;

    // Sends request now; its answer is waited for up to timeoutMs once the
    // step asks for it. False when nothing went out.
    bool Send(CNVMSG& request, uint32_t timeoutMs);
    // Sent ahead and not yet taken: answered, or still to be answered on
    // the connection it went out on (one since closed never answers it).
    bool IsOut() const;
    // The answer to request: the one sent ahead while it IsOut, waited for
    // up to its limit from now; otherwise request is asked now with
    // timeoutMs. Either way the question is spent: the next call asks anew.
    // The answer stays valid until the next call or the end of this object.
    bool Ask(CNVMSG** answer, CNVMSG& request, uint32_t timeoutMs);

private:
    std::unique_ptr<CNVQuery> m_query;
    bool m_out = false;
    uint32_t m_connection = 0;
};

// A step's key of the window: kind and name, letters compared without
// regard to case (the system's names are Windows names).
std::string QuestionKeyFor(const std::string& kind, const std::string& name);

// Sends ahead the questions of the steps from the head of steps on (the head
// included), until a step that asks nothing that can go ahead, a second
// question about the same name, or inFlight questions out and not yet taken.
// Nothing goes out without a connected session.
void SendQuestionsAhead(CNVObList<CUpdateProc>& steps, const CSystemEntry& system,
                        int inFlight = kQuestionsInFlight);
