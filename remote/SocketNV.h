// CSocketNV: the TCP client of the discovery-service client and the gateway
// connection manager. It connects once, in its constructor, and is
// non-blocking from then on: callers poll ReceiveMessage (whole gateway
// records: 8-byte header whose second 32-bit word is the body length) or
// ReceiveRaw (exact byte counts), and test IsOpen between calls.
//
// A failed constructor leaves the reason in GetErrorText ("Address invalid",
// "Error #%d in socket(): %s", "Error #%d in connect(): %s"); callers put it
// into their own error lines. Any failure later closes the connection.
//
// The destructor does NOT close the connection: it may have been handed over
// to the gateway session. An owner that wants it closed calls Close first.
#pragma once

#include "platform/Socket.h"

#include <cstdint>
#include <memory>
#include <string>

class CStatusSink;

class CSocketNV {
public:
    static constexpr int kMaxBody = 500000;
    static constexpr int kOutputCapacity = 20000;
    static constexpr int kFlushChunk = 1400;
    // A connect gets this long before it counts as timed out (10060).
    static constexpr uint32_t kConnectLimitMs = 10000;
    // How long a read that the socket promised may take to arrive in full.
    static constexpr uint32_t kShortReadLimitMs = 250;

    // connectSink (may be null) is asked while the connect is under way.
    CSocketNV(const uint8_t addressBytes[4], uint16_t port, int32_t idleTimeoutMs,
              CStatusSink* connectSink = nullptr);
    CSocketNV(const std::string& addressText, uint16_t port, int32_t idleTimeoutMs,
              CStatusSink* connectSink = nullptr);
    virtual ~CSocketNV() = default;
    CSocketNV(const CSocketNV&) = delete;
    CSocketNV& operator=(const CSocketNV&) = delete;

    std::string GetErrorText() const { return m_lastError; }
    bool IsOpen() const { return m_open; }
    bool IsConnected() const { return m_connected; }
    NvSocket GetSocket() const { return m_socket; }
    uint32_t GetAddress() const { return m_address; }  // network byte order
    uint16_t GetPort() const { return m_port; }
    const std::string& GetAddressText() const { return m_addressText; }
    const std::string& GetAddressPortText() const { return m_addressPortText; }
    uint32_t GetCreationTime() const { return m_creationTime; }
    uint32_t GetLastReceiveTime() const { return m_lastReceiveTime; }
    int GetOutputLength() const { return m_outputLength; }
    int GetLastReceiveCount() const { return m_lastReceiveCount; }

    // Bytes received but not handed out yet: whoever takes the socket over
    // must read them before the socket's own.
    const uint8_t* GetInput() const { return m_input.get(); }
    int GetInputLength() const { return m_inputLength; }

    // The last record or raw chunk handed out, and its size in bytes.
    const uint8_t* GetMessage() const { return m_message.get(); }
    int GetMessageLength() const { return m_messageLength; }

    // cause says why (for a reader of the code); it is not kept.
    void Close(const char* cause);

    bool SetBlocking(bool blocking);
    bool SetNoDelay(bool noDelay);

    // What the socket does not take at once is queued when queueIfBusy is
    // set; output already queued is never overtaken.
    bool Send(int count, const uint8_t* bytes, bool queueIfBusy);
    bool QueueOutput(int count, const uint8_t* bytes);
    // Sends at most one chunk of the queue; true when it is empty afterwards.
    bool FlushOutput();

    // True when one whole record was moved into the message buffer.
    bool ReceiveMessage();
    // count bytes (0: all waiting, at least one) into the message buffer.
    bool ReceiveRaw(int count);

    // Text of the calling thread's last socket error; its code into *code.
    static std::string GetSocketErrorText(int* code = nullptr);
    static std::string SocketErrorText(int code);

private:
    void Init(int32_t idleTimeoutMs);
    void Open(const uint8_t addressBytes[4], uint16_t port, CStatusSink* connectSink);
    bool ConnectWithLimit(const sockaddr_in& to, CStatusSink* connectSink);
    void SetConnectError(const char* call, int code);
    void GrowInput(int needed);
    void GrowMessage(int needed);
    bool TakeFrameIfWhole(bool* closed);
    void HandOut(int count);
    bool ReceiveRest(int from, int missing);

    uint32_t m_creationTime = 0;
    NvSocket m_socket = kNoSocket;
    bool m_connected = false;
    std::string m_lastError;
    int32_t m_idleTimeoutMs = -1;
    uint32_t m_address = 0;
    uint8_t m_addressBytes[4] = {0, 0, 0, 0};
    uint16_t m_port = 0;
    std::string m_addressText;
    std::string m_addressPortText;
    bool m_open = false;
    bool m_blocking = false;
    bool m_noDelay = true;
    uint32_t m_lastReceiveTime = 0;
    std::unique_ptr<uint8_t[]> m_input;
    int m_inputCapacity = 0;
    int m_inputLength = 0;
    std::unique_ptr<uint8_t[]> m_message;
    int m_messageCapacity = 0;
    int m_messageLength = 0;
    int m_lastReceiveCount = 0;
    uint8_t m_output[kOutputCapacity] = {};
    int m_outputLength = 0;
};
