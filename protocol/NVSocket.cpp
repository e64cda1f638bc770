#include "protocol/NVSocket.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "protocol/ReleaseName.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t ReadLittleEndian32(const uint8_t* p)
{
    // Byte-wise: a record taken after an odd-sized one is not aligned.
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

}  // namespace

CNVSocket::CNVSocket(CNVServer* session)
    : m_session(session), m_buffer(new uint8_t[kBufferSize])
{
}

CNVSocket::~CNVSocket()
{
    Disconnect();
    CloseBroadcastSocket();
}

void CNVSocket::MarkSessionChanged()
{
    if (m_session)
        m_session->MarkStateChanged();
}

bool CNVSocket::ConnectNew(const sockaddr_in& address, CStatusSink* abortSink)
{
    const NvSocket s = NvCreateTcpSocket();
    if (s == kNoSocket)
        return false;
    MakeNonBlocking(s);
    const uint32_t start = GetTickCountMs();
    // A failed attempt is not writable to the Windows select this mirrors, so
    // once the attempt has failed the loop only waits out its limit; that
    // keeps a rebooting system from being asked again every few milliseconds.
    // started: the connect call's own error, 10035 while it is under way.
    const int started = NvConnect(s, address) != 0 ? NvLastSocketError() : 0;
    int failure = started != NV_WSAEWOULDBLOCK ? started : 0;
    for (;;) {
        if (ElapsedMs(start) > kConnectLimitMs) {
            CloseSocket(s);
            NvSetLastSocketError(failure != 0 ? failure : NV_WSAETIMEDOUT);
            return false;
        }
        if (failure == 0 && WaitWritable(s, 1)) {
            failure = NvPendingConnectError(s);
            if (failure == 0)
                break;
        }
        SleepMs(50);
        if (abortSink && !abortSink->CanContinue()) {
            // The caller reports the connect's error; the shut-down of a
            // socket that never connected must not replace it.
            const int error = failure != 0 ? failure : started;
            CloseSocket(s);
            NvSetLastSocketError(error);
            return false;
        }
    }
    m_connection = s;
    return true;
}

bool CNVSocket::Connect(const sockaddr_in& address, bool sendHello, NvSocket existingSocket, int clientType,
                        CStatusSink* abortSink)
{
    // Taking over or opening a second connection must not leak the first;
    // the connection already held is kept, not closed under its new owner.
    if (IsConnected() && existingSocket != m_connection)
        Disconnect();
    if (existingSocket != kNoSocket)
        m_connection = existingSocket;
    else if (!ConnectNew(address, abortSink))
        return false;

    StartConnectionTimes();
    CloseBroadcastSocket();
    MakeBlocking(m_connection);
    // Every record goes out at once, with or without a hello: held back
    // behind an unacknowledged one, a small record waits for the system's
    // delayed acknowledgement, some 40 ms for each question of a copy.
    NvSetNoDelay(m_connection, m_noDelay);
    // A failed preamble has already closed the connection; the next send or
    // read reports it.
    SendAll(kPreambleSize, kPreamble);
    if (!sendHello)
        return true;

    SendHello(clientType);
    Settle();
    MarkSessionChanged();
    // A hello or settle that lost the connection is not a success.
    return IsConnected();
}

void CNVSocket::SendHello(int clientType)
{
    if (!IsConnected())
        return;
    MakeBlocking(m_connection);
    NvSetNoDelay(m_connection, m_noDelay);
    CNVMSG hello(0, kLoginCode, 64);
    static const uint8_t zeroResponse[16] = {};
    hello.PutInt(348);
    hello.PutInt(clientType == -1 ? 3 : clientType);
    hello.PutString(kReleaseName);
    hello.PutInt(16);
    hello.PutBytes(zeroResponse, sizeof zeroResponse);
    hello.PutInt(2);
    SendAll(hello.GetWireSize(), hello.GetWireImage());
}

void CNVSocket::Settle()
{
    if (!IsConnected())
        return;
    if (PollReadable(m_connection)) {
        const int32_t room = kBufferSize - m_filled;
        const int n = room > 0 ? NvRecv(m_connection, m_buffer.get() + m_filled, room) : 0;
        if (n <= 0) {
            Disconnect();
            return;
        }
        m_filled += n;
    }
    if (WaitWritable(m_connection, 500)) {
        SleepMs(25);
        m_lastSend = GetTickCountMs();
    } else {
        Disconnect();
    }
}

void CNVSocket::AttachSocket(NvSocket s)
{
    CloseBroadcastSocket();
    if (IsConnected() && s != m_connection)
        Disconnect();
    m_connection = s;
    // The discovery client hands its socket over in non-blocking mode. A
    // non-blocking send here would give up a 100000-byte record half sent
    // whenever the send buffer is full, and SendAll would drop the
    // connection; reads wait for readability first, so blocking is safe.
    MakeBlocking(m_connection);
    StartConnectionTimes();
}

void CNVSocket::StartConnectionTimes()
{
    m_lastActivity = GetTickCountMs();
    m_lastStreamProgress = m_lastActivity;
    m_streamUnsent = 0;
}

bool CNVSocket::AttachSocket(NvSocket s, const uint8_t* pending, int32_t count)
{
    if (count < 0 || (count > 0 && !pending))
        return false;
    // A different connection starts with an empty buffer; the same one keeps
    // what is held.
    const int32_t held = IsConnected() && s == m_connection ? m_filled : 0;
    if (count > kBufferSize - held)
        return false;
    AttachSocket(s);
    if (count > 0) {
        // In front of the unread bytes, behind a record already taken out.
        uint8_t* front = m_buffer.get() + m_consumed;
        std::memmove(front + count, front, static_cast<size_t>(m_filled - m_consumed));
        std::memcpy(front, pending, static_cast<size_t>(count));
        m_filled += count;
    }
    return true;
}

void CNVSocket::Disconnect()
{
    if (IsConnected()) {
        CloseSocket(m_connection);
        m_connection = kNoSocket;
        ++m_connectionSerial;
        MarkSessionChanged();
    }
    m_filled = 0;
    m_consumed = 0;
}

bool CNVSocket::SendAll(int32_t size, const void* bytes)
{
    if (!IsConnected() || size < 0)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    int32_t left = size;
    // A blocking send would wait for a peer that stopped reading as long as
    // its TCP keeps the connection, with no end. So the bytes go out as room
    // allows, and a record that makes no progress for as long as the 45 s
    // rule allows silence is given up.
    uint32_t stalledSince = GetTickCountMs();
    uint32_t lastAsked = stalledSince;
    while (left > 0) {
        const int n = NvSend(m_connection, p, left, NV_SEND_NO_WAIT);
        if (n > 0) {
            p += n;
            left -= n;
            stalledSince = GetTickCountMs();
            continue;
        }
        const uint32_t stalled = ElapsedMs(stalledSince);
        if (n == 0 || NvLastSocketError() != NV_WSAEWOULDBLOCK || stalled >= kDeadIdleMs) {
            Disconnect();
            return false;
        }
        // In slices, so that the window stays alive and Cancel is heard
        // while a slow link takes a chunk; the 45 s count goes on across
        // them. A record cut short leaves the stream unusable.
        const uint32_t allowed = kDeadIdleMs - stalled;
        if (!m_sendWaitSink) {
            WaitWritable(m_connection, allowed);
            continue;
        }
        WaitWritable(m_connection, allowed < kSendWaitSliceMs ? allowed : kSendWaitSliceMs);
        // A link that takes a few bytes at a time ends each wait early: the
        // sink is asked by the time that passed, not by the waits.
        if (ElapsedMs(lastAsked) < kSendWaitSliceMs)
            continue;
        lastAsked = GetTickCountMs();
        if (!m_sendWaitSink->CanContinue()) {
            if (left != size)
                Disconnect();
            return false;
        }
        // The sink may have ended the connection in what it dispatched.
        if (!IsConnected())
            return false;
    }
    m_lastSend = GetTickCountMs();
    return true;
}

bool CNVSocket::SendStream(int32_t size, const void* bytes)
{
    if (!SendAll(size, bytes))
        return false;
    m_lastStreamProgress = GetTickCountMs();
    // A socket that cannot say counts as holding nothing.
    m_streamUnsent = 0;
    NvUnsentBytes(m_connection, &m_streamUnsent);
    return true;
}

void CNVSocket::FollowStream()
{
    if (m_streamUnsent == 0)
        return;
    uint32_t unsent = 0;
    if (!NvUnsentBytes(m_connection, &unsent))
        return;
    // Bytes leave only when the peer acknowledges them; a keep-alive queued
    // behind a stalled stream cannot leave before it.
    if (unsent < m_streamUnsent)
        m_lastStreamProgress = GetTickCountMs();
    m_streamUnsent = unsent;
}

int CNVSocket::ReadMessage(uint32_t timeoutMs)
{
    const int32_t available = m_filled - m_consumed;
    if (available >= CNVMSG::kHeaderSize) {
        const int64_t total =
            static_cast<int64_t>(ReadLittleEndian32(m_buffer.get() + m_consumed + 4)) + CNVMSG::kHeaderSize;
        // A negative payload length is refused as such, not only once the
        // total goes negative: -1 to -8 would make a "record" shorter than
        // its own header.
        if (total < CNVMSG::kHeaderSize || total >= kBufferSize) {
            Disconnect();
            return NV_READ_LOST;
        }
        if (available >= total)
            return NV_READ_READY;
        if (total + m_consumed > kBufferSize) {
            Disconnect();
            return NV_READ_LOST;
        }
    }
    if (!IsConnected())
        return NV_READ_LOST;
    if (!WaitReadable(m_connection, timeoutMs))
        return NV_READ_NOTHING;
    m_lastActivity = GetTickCountMs();
    const int32_t room = kBufferSize - m_filled;
    const int n = room > 0 ? NvRecv(m_connection, m_buffer.get() + m_filled, room) : 0;
    if (n <= 0) {
        Disconnect();
        return NV_READ_LOST;
    }
    m_filled += n;
    return NV_READ_PROGRESS;
}

int64_t CNVSocket::FrontRecordSize() const
{
    const int32_t available = m_filled - m_consumed;
    if (available < CNVMSG::kHeaderSize)
        return -1;
    const int64_t total =
        static_cast<int64_t>(ReadLittleEndian32(m_buffer.get() + m_consumed + 4)) + CNVMSG::kHeaderSize;
    if (total < CNVMSG::kHeaderSize || total >= kBufferSize || total > available)
        return -1;
    return total;
}

const uint8_t* CNVSocket::TakeMessage()
{
    // Only a record that is wholly in the buffer is handed out, so a wrapped
    // record can never read past what was received.
    const int64_t total = FrontRecordSize();
    if (total < 0)
        return nullptr;
    uint8_t* record = m_buffer.get() + m_consumed;
    m_consumed += static_cast<int32_t>(total);
    return record;
}

void CNVSocket::RemoveMessage(const uint8_t* record, int32_t size)
{
    const uint8_t* begin = m_buffer.get();
    // Anything that does not lie inside the held bytes would move memory that
    // is not ours; the stream is out of step, so the connection goes.
    if (size < 0 || size > m_filled || record < begin || record > begin + (m_filled - size)) {
        Disconnect();
        return;
    }
    const int32_t offset = static_cast<int32_t>(record - begin);
    std::memmove(m_buffer.get() + offset, m_buffer.get() + offset + size,
                 static_cast<size_t>(m_filled - offset - size));
    m_filled -= size;
    m_consumed = m_consumed > size ? m_consumed - size : 0;
}

bool CNVSocket::SendKeepAliveIfDue()
{
    // A full send buffer needs no probe (its bytes are the probe), and a
    // keep-alive there would wait for room.
    if (ElapsedMs(m_lastActivity) > kKeepAliveIdleMs && ElapsedMs(m_lastSend) > kKeepAliveSpacingMs &&
        PollWritable(m_connection)) {
        CNVMSG keepAlive(0, kKeepAliveCode, 0);
        return SendAll(keepAlive.GetWireSize(), keepAlive.GetWireImage());
    }
    return true;
}

bool CNVSocket::KeepAliveWhileTakingIn()
{
    if (!IsConnected() || !SendKeepAliveIfDue())
        return true;
    uint32_t unsent = 0;
    // Progress: the socket is empty, or what it holds is leaving. (A
    // keep-alive on its way counts as held only until it is acknowledged.)
    if (!NvUnsentBytes(m_connection, &unsent) || unsent == 0 || unsent < m_streamUnsent)
        m_lastStreamProgress = GetTickCountMs();
    m_streamUnsent = unsent;
    const uint32_t silent = std::min(ElapsedMs(m_lastActivity), ElapsedMs(m_lastStreamProgress));
    if (silent <= kDeadIdleMs)
        return false;
    if (WaitReadable(m_connection, 25)) {
        m_lastActivity = GetTickCountMs();
        return false;
    }
    return true;
}

bool CNVSocket::KeepAlive()
{
    const uint32_t idle = ElapsedMs(m_lastActivity);
    if (!SendKeepAliveIfDue())
        return true;
    FollowStream();
    // Silence from a gateway that takes in a file is no sign of a dead link.
    const uint32_t silent = std::min(idle, ElapsedMs(m_lastStreamProgress));
    if (silent > kDeadIdleMs) {
        if (WaitReadable(m_connection, 25))
            m_lastActivity = GetTickCountMs();
        else
            return true;
    }
    return false;
}

void CNVSocket::CloseBroadcastSocket()
{
    if (m_broadcastSocket != kNoSocket) {
        CloseSocket(m_broadcastSocket);
        m_broadcastSocket = kNoSocket;
    }
}
