// CSocketSink: anything that receives gateway messages from the session.
//
// A sink owns a sink number, registers with the session (g_pServer) while it
// expects messages, and is called with every record that carries its number
// and every record addressed to all sinks (0x7FFF). A sink made while a
// session exists draws its number from that session; one made without a
// session gets 0. A sink must unregister before it dies; the base destructor
// does it, so derived classes need not.
#pragma once

#include <cstdint>

class CNVMSG;

class CSocketSink {
public:
    CSocketSink();
    virtual ~CSocketSink();

    CSocketSink(const CSocketSink&) = delete;
    CSocketSink& operator=(const CSocketSink&) = delete;

    // A record carrying this sink's number, or one for every sink.
    virtual void OnMessage(CNVMSG& record) { (void)record; }
    // The session's connection went up or down.
    virtual void OnConnectionChange(bool connected) { (void)connected; }

    int16_t GetSinkNumber() const { return static_cast<int16_t>(m_sinkNumber & 0xFFFF); }

protected:
    // For the session itself, whose number is fixed.
    explicit CSocketSink(int32_t sinkNumber) : m_sinkNumber(sinkNumber) {}

private:
    int32_t m_sinkNumber;
};
