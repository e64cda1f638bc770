// CNVSocket: the one TCP connection between this program and a system's
// gateway, owned by the gateway session (CNVServer).
//
// It opens the connection (or takes over one that the relay or discovery code
// opened), sends the preamble and, for a reconnection, the unauthenticated
// hello, sends whole records, and cuts the incoming stream into records in a
// fixed 500000-byte buffer. A caller loops on ReadMessage until it returns
// NV_READ_READY, then TakeMessage hands out the record in place and
// RemoveMessage drops it again before the next ReadMessage. Every wait is
// bounded and reads time through the platform clock.
#pragma once

#include "protocol/MessageCodes.h"

#include "platform/Inet.h"
#include "platform/Socket.h"

#include <cstdint>
#include <memory>
#include <string>

class CNVServer;
class CStatusSink;

// Results of CNVSocket::ReadMessage.
enum NvReadResult : int {
    NV_READ_LOST = 0,      // the connection is lost or was closed
    NV_READ_NOTHING = 1,   // nothing arrived within the time
    NV_READ_PROGRESS = 2,  // bytes arrived, no complete record yet
    NV_READ_READY = 3,     // a complete record is at the front of the buffer
};

class CNVSocket {
public:
    static constexpr int32_t kBufferSize = 500000;
    static constexpr uint32_t kConnectLimitMs = 10000;
    static constexpr uint32_t kKeepAliveIdleMs = 5000;
    static constexpr uint32_t kKeepAliveSpacingMs = 2000;
    static constexpr uint32_t kDeadIdleMs = 45000;
    static constexpr int16_t kKeepAliveCode = NV_MSG_KEEP_ALIVE;
    static constexpr int16_t kLoginCode = NV_MSG_LOGIN;
    static constexpr const char* kPreamble = "CONNECTSERVERHOST\r\n\r\n";
    static constexpr int kPreambleSize = 21;

    // session: told (MarkStateChanged) when the connection goes down or a
    // reconnection with the hello comes up; none for a socket on its own.
    explicit CNVSocket(CNVServer* session = nullptr);
    virtual ~CNVSocket();

    CNVSocket(const CNVSocket&) = delete;
    CNVSocket& operator=(const CNVSocket&) = delete;

    // clientType -1 means 3 in the hello. existingSocket: a connected socket
    // to take over (kNoSocket to connect). abortSink may be null.
    bool Connect(const sockaddr_in& address, bool sendHello, NvSocket existingSocket, int clientType,
                 CStatusSink* abortSink);
    // Takes over a connected socket without sending anything.
    void AttachSocket(NvSocket s);
    // The same for a socket whose previous reader already received bytes it
    // did not hand out: they come first in the stream, so they are read
    // before anything the socket still holds. False, with nothing taken over
    // and nothing changed, when they do not fit into the buffer; s then
    // still belongs to the caller.
    bool AttachSocket(NvSocket s, const uint8_t* pending, int32_t count);
    void Disconnect();

    bool IsConnected() const { return m_connection != kNoSocket; }
    NvSocket GetHandle() const { return m_connection; }

    // Sends the whole record. A send that cannot go on (the peer takes
    // nothing) is given up after kDeadIdleMs: the connection is dropped.
    // While it waits for room it asks the wait sink (if any) between waits
    // of kSendWaitSliceMs; false from it gives the send up too: with the
    // connection when part of the record is out (the stream could not go
    // on), keeping it when none is.
    bool SendAll(int32_t size, const void* bytes);
    // The sink a send's waits ask (may be null; not owned). It may dispatch
    // window messages; nothing it runs may send on this connection.
    void SetSendWaitSink(CStatusSink* sink) { m_sendWaitSink = sink; }
    CStatusSink* GetSendWaitSink() const { return m_sendWaitSink; }
    static constexpr uint32_t kSendWaitSliceMs = 50;
    // The same for a record of a file transfer. A gateway answers nothing
    // while it takes in a file, so for the 45 s rule the link counts as alive
    // while such records are accepted and their bytes keep leaving the socket.
    bool SendStream(int32_t size, const void* bytes);
    int ReadMessage(uint32_t timeoutMs);
    // The record at the front (header + payload), or null when no complete
    // record is there (ReadMessage did not return NV_READ_READY).
    const uint8_t* TakeMessage();
    void RemoveMessage(const uint8_t* record, int32_t size);
    // True when the connection must be treated as dead.
    bool KeepAlive();
    // The same while the system may still be taking in a transfer sent ahead
    // of a question (its answer comes only after the last byte): its silence
    // is no sign of a dead link then, since the bytes may wait in a relay or
    // in its buffers; bytes that stay in this socket for the 45 s are. A
    // socket that cannot count what it holds leaves the verdict to the
    // question's own limit.
    bool KeepAliveWhileTakingIn();

    // The UDP broadcast search for a gateway on the local network.
    bool LocateByBroadcast(sockaddr_in* address, const std::string& wantedName, CStatusSink* statusSink);
    bool LocateAndConnect(const std::string& wantedName, CStatusSink* statusSink);

    // Changes every time the connection is dropped, so that a caller holding
    // a record taken before a nested call can tell whether the buffer it
    // points into still holds that record.
    uint32_t GetConnectionSerial() const { return m_connectionSerial; }

private:
    bool ConnectNew(const sockaddr_in& address, CStatusSink* abortSink);
    void SendHello(int clientType);
    int64_t FrontRecordSize() const;
    void StartConnectionTimes();
    // Notes stream bytes that left the socket since the last look.
    void FollowStream();
    // Sends a keep-alive when the connection has been quiet long enough.
    // False when that send failed.
    bool SendKeepAliveIfDue();
    void Settle();
    void CloseBroadcastSocket();
    void MarkSessionChanged();

    CNVServer* m_session;
    uint32_t m_broadcastCreated = 0;
    uint32_t m_lastBroadcastPing = 0;
    NvSocket m_broadcastSocket = kNoSocket;
    NvSocket m_connection = kNoSocket;
    bool m_noDelay = true;
    uint32_t m_lastSend = 0;
    // One allocation for the object's life; records are handed out in place.
    std::unique_ptr<uint8_t[]> m_buffer;
    int32_t m_consumed = 0;
    int32_t m_filled = 0;
    uint32_t m_lastActivity = 0;
    // The last sign that the peer takes a transfer's bytes, and how many of
    // a stream's bytes were still in the socket at the last look (0: none
    // to follow).
    uint32_t m_lastStreamProgress = 0;
    uint32_t m_streamUnsent = 0;
    uint32_t m_connectionSerial = 0;
    CStatusSink* m_sendWaitSink = nullptr;
};
