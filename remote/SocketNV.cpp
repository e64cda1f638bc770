/*
 * Connects a TCP socket within a time limit, then makes it non-blocking with no delay and cuts the
 * incoming stream into length-framed records or exact byte counts. Received bytes collect in
 * m_input, which grows in 64-byte steps. A whole record or raw chunk is copied into m_message and
 * removed from the front of m_input. Output the socket will not take is kept in a fixed 20000-byte
 * queue that goes out before anything new, one 1400-byte chunk per FlushOutput. ReceiveMessage
 * flushes before it reads, and any failure after connecting ends in Close, which frees both
 * receive buffers.
 */
#include "remote/SocketNV.h"

#include "common/Elapsed.h"
#include "common/LeadingNumber.h"
#include "platform/Clock.h"
#include "protocol/SocketUtil.h"
#include "remote/ConnectWithin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Buffers grow in whole steps of 64 bytes, always past what is needed.
int GrownCapacity(int needed)
{
    // Examples: needed 0 gives 64, 100 gives 128, and 128 gives 192.
    return (needed / 64) * 64 + 64;
}

int32_t ReadBodyLength(const uint8_t* header)
{
    // The body length is header bytes 4..7, low byte first. It is read as signed, so a value above
    // 0x7FFFFFFF comes out negative and TakeFrameIfWhole rejects it.
    const uint32_t raw = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                         (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
    return static_cast<int32_t>(raw);
}

// A socket wait in the connect and short-read loops looks this long at most,
// so that a slow machine is not mistaken for a silent peer.
constexpr uint32_t kWaitSliceMs = 10;

}  // namespace

CSocketNV::CSocketNV(const uint8_t addressBytes[4], uint16_t port, int32_t idleTimeoutMs, CStatusSink* connectSink)
{
    Init(idleTimeoutMs);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", addressBytes[0], addressBytes[1], addressBytes[2],
                  addressBytes[3]);
    m_addressText = text;
    Open(addressBytes, port, connectSink);
}

CSocketNV::CSocketNV(const std::string& addressText, uint16_t port, int32_t idleTimeoutMs,
                     CStatusSink* connectSink)
{
    Init(idleTimeoutMs);
    m_addressText = addressText;
    // Four numbers; each after the first starts behind the next dot. Host
    // names are not resolved.
    uint8_t bytes[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string_view rest = std::string_view(addressText).substr(at);
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(LeadingNumber(rest)) & 0xFF);
        if (i == 3)
            break;
        const size_t dot = addressText.find('.', at);
        if (dot == std::string::npos) {
            // With fewer than three dots no socket is created, and m_open and m_connected stay
            // false.
            m_lastError = "Address invalid";
            return;
        }
        at = dot + 1;
    }
    Open(bytes, port, connectSink);
}

void CSocketNV::Init(int32_t idleTimeoutMs)
{
    // The idle timeout counts from construction until the first byte arrives.
    m_creationTime = GetTickCountMs();
    m_lastReceiveTime = m_creationTime;
    m_idleTimeoutMs = idleTimeoutMs;
}

void CSocketNV::Open(const uint8_t addressBytes[4], uint16_t port, CStatusSink* connectSink)
{
    std::memcpy(m_addressBytes, addressBytes, sizeof m_addressBytes);
    // The four bytes are kept in the given order, which is network byte order as GetAddress
    // states.
    std::memcpy(&m_address, addressBytes, sizeof m_address);
    m_port = port;
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", addressBytes[0], addressBytes[1], addressBytes[2],
                  addressBytes[3], port);
    m_addressPortText = text;

    m_socket = NvCreateTcpSocket();
    if (m_socket == kNoSocket) {
        SetConnectError("socket", NvLastSocketError());
        return;
    }
    const sockaddr_in to =
        MakeAddress(addressBytes[0], addressBytes[1], addressBytes[2], addressBytes[3], port);
    // ConnectWithLimit has already set the error text; the socket is closed, and the open and
    // connected flags stay false.
    if (!ConnectWithLimit(to, connectSink)) {
        NvCloseSocket(m_socket);
        m_socket = kNoSocket;
        return;
    }
    // The results of SetBlocking and SetNoDelay are not checked; a failure only leaves m_blocking
    // or m_noDelay as they were.
    m_open = true;
    SetBlocking(false);
    SetNoDelay(true);
    m_connected = true;
}

// An address that never answers costs kConnectLimitMs, not the system's own
// minutes.
bool CSocketNV::ConnectWithLimit(const sockaddr_in& to, CStatusSink* connectSink)
{
    const int error = ConnectWithin(m_socket, to, kConnectLimitMs, connectSink);
    if (error != 0) {
        SetConnectError("connect", error);
        return false;
    }
    return true;
}

void CSocketNV::SetConnectError(const char* call, int code)
{
    char text[160];
    std::snprintf(text, sizeof text, "Error #%d in %s(): %s", code, call, SocketErrorText(code).c_str());
    m_lastError = text;
}

void CSocketNV::Close(const char* cause)
{
    (void)cause;  // names the reason at the call site only
    // CloseSocket runs only while open, so a second Close does not close the handle again.
    if (m_open)
        CloseSocket(m_socket);
    m_socket = kNoSocket;
    m_open = false;
    // Bytes received but not handed out, and the last message, are discarded; GetMessage gives
    // null afterwards.
    m_input.reset();
    m_inputCapacity = 0;
    m_inputLength = 0;
    m_message.reset();
    m_messageCapacity = 0;
    m_messageLength = 0;
}

bool CSocketNV::SetBlocking(bool blocking)
{
    const bool ok = NvSetBlocking(m_socket, blocking);
    if (ok)
        m_blocking = blocking;
    return ok;
}

bool CSocketNV::SetNoDelay(bool noDelay)
{
    const bool ok = NvSetNoDelay(m_socket, noDelay);
    if (ok)
        m_noDelay = noDelay;
    return ok;
}

bool CSocketNV::Send(int count, const uint8_t* bytes, bool queueIfBusy)
{
    // These are rejected without closing the connection.
    if (!m_open || count < 0 || (count > 0 && !bytes))
        return false;
    if (count == 0)
        return true;
    // Bytes still queued go first: a new send must not overtake them.
    if (m_outputLength > 0 && !FlushOutput()) {
        // When the queue could not be emptied, a close inside FlushOutput gives false. Without
        // queueIfBusy the new bytes are not sent and the call still reports true. Otherwise they
        // go behind the queue, and a full queue closes the connection.
        if (!m_open)
            return false;
        if (!queueIfBusy)
            return true;
        if (QueueOutput(count, bytes))
            return true;
        Close("Cannot Send");
        return false;
    }
    const int sent = NvSend(m_socket, bytes, count);
    if (sent == count)
        return true;
    // A short send, or a would-block error, counts as busy. For example, count 3000 with 1400 sent
    // queues 1600 bytes from bytes + 1400.
    const bool busy = sent >= 0 || NvLastSocketError() == NV_WSAEWOULDBLOCK;
    if (busy) {
        const int done = std::max(sent, 0);
        if (!queueIfBusy)
            return true;
        if (QueueOutput(count - done, bytes + done))
            return true;
    }
    Close("Cannot Send");
    return false;
}

bool CSocketNV::QueueOutput(int count, const uint8_t* bytes)
{
    // A queue that would overflow takes nothing: 19000 queued plus 1500 fails whole.
    if (count < 0 || m_outputLength + count > kOutputCapacity)
        return false;
    if (count > 0)
        std::memcpy(m_output + m_outputLength, bytes, static_cast<size_t>(count));
    m_outputLength += count;
    return true;
}

bool CSocketNV::FlushOutput()
{
    if (m_outputLength <= 0)
        return true;
    // At most 1400 bytes go per call, so a full 20000-byte queue needs at least 15 calls.
    const int chunk = std::min(m_outputLength, kFlushChunk);
    const int sent = NvSend(m_socket, m_output, chunk);
    if (sent > 0) {
        // After a partial send the unsent rest is moved to the front of the queue.
        std::memmove(m_output, m_output + sent, static_cast<size_t>(m_outputLength - sent));
        m_outputLength -= sent;
        return m_outputLength == 0;
    }
    // Would-block keeps the queue and the connection; a send of 0 bytes or any other error closes
    // the connection.
    if (sent < 0 && NvLastSocketError() == NV_WSAEWOULDBLOCK)
        return false;
    Close("Cannot Send");
    return false;
}

void CSocketNV::GrowInput(int needed)
{
    if (m_inputCapacity >= needed)
        return;
    const int capacity = GrownCapacity(needed);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(capacity)]);
    // The bytes already held are kept. Capacity only grows, until Close drops it to 0.
    if (m_inputLength > 0)
        std::memcpy(grown.get(), m_input.get(), static_cast<size_t>(m_inputLength));
    m_input = std::move(grown);
    m_inputCapacity = capacity;
}

void CSocketNV::GrowMessage(int needed)
{
    // The old message is replaced, so the buffer is reallocated without copying.
    if (m_messageCapacity >= needed && m_message)
        return;
    m_messageCapacity = GrownCapacity(needed);
    m_message.reset(new uint8_t[static_cast<size_t>(m_messageCapacity)]);
}

void CSocketNV::HandOut(int count)
{
    GrowMessage(count);
    // count must not exceed m_inputLength; the bytes after the frame move to the front.
    std::memcpy(m_message.get(), m_input.get(), static_cast<size_t>(count));
    std::memmove(m_input.get(), m_input.get() + count, static_cast<size_t>(m_inputLength - count));
    m_inputLength -= count;
    m_messageLength = count;
}

// Moves the record at the front of the input out when it is complete. A
// length outside 0..kMaxBody can never be framed, so it ends the connection.
bool CSocketNV::TakeFrameIfWhole(bool* closed)
{
    *closed = false;
    // A record is never taken before its whole 8-byte header is there.
    if (m_inputLength < 8)
        return false;
    const int32_t body = ReadBodyLength(m_input.get());
    if (body < 0 || body > kMaxBody) {
        Close("Input Message too big");
        *closed = true;
        return false;
    }
    // The frame includes the header: a body of 100 hands out 108 bytes, header first.
    const int frame = body + 8;
    // An incomplete frame stays in the input for a later call.
    if (m_inputLength < frame)
        return false;
    HandOut(frame);
    return true;
}

// The socket said `missing` more bytes were there: wait for them a short
// while. A peer that closed or failed instead will never send them.
bool CSocketNV::ReceiveRest(int from, int missing)
{
    const uint32_t start = GetTickCountMs();
    for (;;) {
        const uint32_t elapsed = ElapsedMs(start);
        if (elapsed > kShortReadLimitMs) {
            Close("Bad Receive3");
            return false;
        }
        // Each wait lasts at most 10 ms and never runs past the limit: with 245 ms elapsed it
        // waits min(6, 10) = 6 ms. A wait that returns 0 goes back to the elapsed check.
        const int ready = NvWaitReadable(m_socket, std::min(kShortReadLimitMs + 1 - elapsed, kWaitSliceMs));
        if (ready == 0)
            continue;
        if (ready < 0) {
            Close("Bad Receive3");
            return false;
        }
        const int got = NvRecv(m_socket, m_input.get() + from, missing);
        if (got > 0) {
            m_lastReceiveTime = GetTickCountMs();
            from += got;
            missing -= got;
            if (missing == 0)
                return true;
        } else if (got == 0 || NvLastSocketError() != NV_WSAEWOULDBLOCK) {
            Close("Bad Receive3");
            return false;
        }
    }
}

bool CSocketNV::ReceiveMessage()
{
    // No input is read while output is pending.
    if (!FlushOutput())
        return false;
    bool closed = false;
    // A record already held is handed out without touching the socket.
    if (TakeFrameIfWhole(&closed))
        return true;
    if (closed || !m_open)
        return false;

    uint32_t waiting = 0;
    // When the pending count cannot be read, the connection is closed with that error's text.
    if (!NvPendingBytes(m_socket, &waiting)) {
        Close(GetSocketErrorText().c_str());
        return false;
    }
    if (waiting > 0) {
        // What one look reports is bounded by the system's receive buffer;
        // keep the sum inside int all the same.
        const int n = static_cast<int>(std::min<uint32_t>(waiting, 0x3FFFFFFFu - static_cast<uint32_t>(m_inputLength)));
        GrowInput(m_inputLength + n);
        const int got = NvRecv(m_socket, m_input.get() + m_inputLength, n);
        m_lastReceiveCount = got;
        if (got < 0) {
            Close("Bad Receive2");
            return false;
        }
        if (got > 0)
            m_lastReceiveTime = GetTickCountMs();
        // A short read waits for the rest; m_inputLength grows by n only once all n bytes are
        // there.
        if (got < n && !ReceiveRest(m_inputLength + got, n - got))
            return false;
        m_inputLength += n;
        // At most one record comes out per call; further whole records wait in the input for later
        // calls, which need no read.
        return TakeFrameIfWhole(&closed);
    }

    // With nothing reported waiting, a one-byte read tells apart no data (would-block), a closed
    // peer (0) and an error.
    uint8_t byte = 0;
    const int got = NvRecv(m_socket, &byte, 1);
    const int error = got < 0 ? NvLastSocketError() : 0;
    m_lastReceiveCount = got;
    if (got == 1) {
        m_lastReceiveTime = GetTickCountMs();
        GrowInput(m_inputLength + 1);
        m_input[static_cast<size_t>(m_inputLength)] = byte;
        ++m_inputLength;
        // The byte is stored even if it completes a record, which the next call then hands out.
        return false;
    }
    // The idle limit is checked only when this read got nothing; a negative limit means none.
    if (m_idleTimeoutMs >= 0 && ElapsedMs(m_lastReceiveTime) > static_cast<uint32_t>(m_idleTimeoutMs)) {
        Close("Timeout");
        return false;
    }
    if (error == NV_WSAEWOULDBLOCK)
        return false;
    Close("Assume socket is closed");
    return false;
}

bool CSocketNV::ReceiveRaw(int count)
{
    if (!m_open)
        return false;
    uint32_t waiting = 0;
    if (!NvPendingBytes(m_socket, &waiting)) {
        Close(GetSocketErrorText().c_str());
        return false;
    }
    // Bytes a record read already took in count as waiting too: they come
    // first in the stream and must not be stranded in the input.
    const uint32_t held = static_cast<uint32_t>(m_inputLength);
    const uint32_t room = 0x3FFFFFFFu - held;
    const uint32_t needed = count > 0 ? static_cast<uint32_t>(count) : 1u;
    // Nothing is read unless held plus waiting covers the request: count 100 with 30 held and 50
    // waiting returns false.
    if (needed > room || static_cast<uint64_t>(held) + waiting < needed)
        return false;
    // A positive count reads only what the input lacks (count 100, 30 held: 70 bytes), while count
    // 0 reads everything waiting.
    const uint32_t missing = count > 0 ? (needed > held ? needed - held : 0u) : std::min(waiting, room);
    if (missing > 0) {
        const int want = static_cast<int>(missing);
        GrowInput(m_inputLength + want);
        const int got = NvRecv(m_socket, m_input.get() + m_inputLength, want);
        m_lastReceiveCount = got;
        // A read of 0 bytes also closes the connection.
        if (got <= 0) {
            Close(GetSocketErrorText().c_str());
            return false;
        }
        m_lastReceiveTime = GetTickCountMs();
        m_inputLength += got;
    }
    // Count 0 hands out everything held, including bytes an earlier record read took in.
    const int handOut = count > 0 ? count : m_inputLength;
    if (handOut > m_inputLength)
        return false;  // the system gave fewer than it said were there; kept
    HandOut(handOut);
    return true;
}
