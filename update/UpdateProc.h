// CUpdateProc: one step of an update.
//
// The update dialog keeps the steps in order and runs the head step's
// Execute once, when neither running nor finished is set. Execute sets
// running before it can dispatch a window message, does the whole work
// synchronously, and sets finished (and failed on an error) before it
// returns; the runner reads only these flags. Every step is also a socket
// sink: it draws its sink number from the current session when it is made,
// and the sink's destructor unregisters it, so no record reaches a dead step.
#pragma once

#include "protocol/SocketSink.h"

#include <cstdint>
#include <string>

class CSystemEntry;
class CUpdateHost;

class CUpdateProc : public CSocketSink {
public:
    CUpdateProc() = default;
    ~CUpdateProc() override = default;

    // Does the step's work; 1 success, 0 failure (only the flags count).
    virtual int Execute(CUpdateHost& dlg);
    // Bytes of work the step stands for, and how many of them are done.
    virtual uint32_t GetTotalSize() { return 0; }
    virtual uint32_t GetDoneSize() { return 0; }

    // For the questions sent ahead of their turn (QuestionsAhead.h): what
    // this step asks about, or "" for a step that asks nothing that can go
    // ahead, or that may change what a later question answers (the window
    // of questions never passes such a step).
    virtual std::string QuestionKey(const CSystemEntry& system) const
    {
        (void)system;
        return {};
    }
    // Sends the step's question now; false when nothing went out.
    virtual bool SendQuestionAhead() { return false; }
    // Whether the question went ahead and the step has not taken it yet.
    virtual bool QuestionIsOut() const { return false; }

    bool IsFinished() const { return m_finished != 0; }
    bool IsRunning() const { return m_running != 0; }
    bool HasFailed() const { return m_failed != 0; }

    // Waits until the session's connection takes more data: 1 when it can,
    // 0 when the session is gone. Dispatches window messages meanwhile.
    int WaitSendReady();
    // Dispatches at most one waiting window message, then sleeps 50 ms.
    void PumpAndSleep();
    // The pause before a copy step's next attempt. A connection that was lost
    // is opened again meanwhile, once a pause (a session reached over the
    // Internet takes the route it was reached by, whatever address is
    // stored; any other connects to its stored address with the hello);
    // without that every later attempt would fail at once. Window messages
    // are dispatched throughout; a connect to the stored address ends with
    // the pause, the Internet route takes its time.
    void PauseForRetry(uint32_t ms);
    // Stops every process of this computer with that program file name:
    // politely, then by force. 1 when none is left running. Logs each stage.
    int ShutdownLocalProcess(CUpdateHost& dlg, const std::string& programFileName);

protected:
    void Finish(bool failed)
    {
        m_failed = failed ? 1 : 0;
        m_finished = 1;
    }

    int32_t m_finished = 0;
    int32_t m_running = 0;
    int32_t m_failed = 0;
};
