// CNVQuery: one request and its answer over the session.
//
// Send puts the query's own sink number into the request and sends it; Wait
// pumps the session for that sink number until the answer (code = request
// code + 1) arrives or the time-out passes. The answer belongs to the query:
// it stays valid until the query asks again or is destroyed, and the caller
// reads it from the start without freeing it.
//
// There is no answer cache: nothing in the program would turn one on, and
// queries behave the same without it.
#pragma once

#include "protocol/SocketSink.h"

#include <cstdint>

class CNVMSG;
class CStatusSink;

class CNVQuery : public CSocketSink {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 5000;
    static constexpr uint32_t kPollMs = 50;

    CNVQuery() = default;
    ~CNVQuery() override;

    void SetTimeout(uint32_t ms) { m_timeoutMs = ms; }
    uint32_t GetTimeout() const { return m_timeoutMs; }

    bool Send(CNVMSG& request);
    // abortSink may be null; its CanContinue false ends the wait.
    bool Wait(CNVMSG** answer, CStatusSink* abortSink);
    // waitSink (may be null) is asked between polls, as in Wait.
    bool Ask(CNVMSG** answer, CNVMSG& request, CStatusSink* waitSink = nullptr);
    // Whether it holds an answer, whatever its code.
    bool HasAnswer() const { return m_answer != nullptr; }

    void OnMessage(CNVMSG& record) override;

private:
    void FreeAnswer();
    void Unregister();

    uint32_t m_timeoutMs = kDefaultTimeoutMs;
    bool m_waiting = false;
    CNVMSG* m_answer = nullptr;  // owned
    int16_t m_expectedCode = 0;
    bool m_sent = false;
};
