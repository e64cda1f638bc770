/*
 * Implements the buffered non-blocking stream, its kernel-pipe relay path, the listening and
 * accepting helpers, and the request log. A stream keeps received bytes in m_in and unsent bytes
 * in m_out, with m_sent marking how far m_out has gone out. Send writes directly only when nothing
 * is queued, which keeps bytes in order. SpliceIn and SpliceOut move bytes between a socket and a
 * pipe, CStreamPipe counts the bytes it holds, and a refusal to splice turns a direction into
 * queued copies. m_lastActive changes only when bytes actually move, which is what idle timeouts
 * read.
 */
#include "sim/ServiceStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kReadChunk = 65536;
constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
// What a relay pipe asks for; the system may give less (its per-user limit).
constexpr int kPipeSize = 262144;

// The outcome of one splice call in the terms of SpliceIn and SpliceOut.
int SpliceResult(ssize_t n)
{
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
        return -1;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    return errno == EINVAL || errno == ENOSYS ? -2 : -1;
}

} // namespace

NvSocket ListenTcp(uint32_t bindNetworkOrder, uint16_t* port, std::string* error)
{
    const NvSocket s = NvCreateTcpSocket();
    if (s == kNoSocket) {
        *error = "cannot create a TCP socket";
        return kNoSocket;
    }
    NvSetReuseAddress(s, true);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(*port);
    local.sin_addr.s_addr = bindNetworkOrder;
    sockaddr_in bound{};
    // The bound address is read back so that a request for port 0 reports the port that was
    // actually chosen.
    if (!NvBind(s, local) || !NvListen(s, 64) || !NvLocalAddress(s, &bound) || !NvSetBlocking(s, false)) {
        *error = "cannot listen on TCP port " + std::to_string(*port) + " (error " +
                 std::to_string(NvLastSocketError()) + ")";
        NvCloseSocket(s);
        return kNoSocket;
    }
    *port = ntohs(bound.sin_port);
    return s;
}

CServiceRole::~CServiceRole()
{
    if (m_listen != kNoSocket)
        NvCloseSocket(m_listen);
}

bool CServiceRole::Open(uint32_t bindNetworkOrder, uint16_t port, std::string* error)
{
    m_port = port;
    m_listen = ListenTcp(bindNetworkOrder, &m_port, error);
    return m_listen != kNoSocket;
}

NvSocket AcceptService(NvSocket listen)
{
    sockaddr_in peer{};
    const NvSocket s = NvAccept(listen, &peer);
    if (s == kNoSocket)
        return kNoSocket;
    NvSetBlocking(s, false);
    NvSetNoDelay(s, true);
    return s;
}

// m_in grows by at most kReadChunk and never past maxHeld: with maxHeld 65574 and 10 bytes held,
// the room is 65536. Afterwards it shrinks back to what actually arrived.
int CServiceStream::Read(size_t maxHeld, uint32_t now)
{
    if (m_fd == kNoSocket)
        return -1;
    if (m_in.size() >= maxHeld)
        return 0;
    const size_t room = std::min(maxHeld - m_in.size(), kReadChunk);
    const size_t held = m_in.size();
    m_in.resize(held + room);
    const int n = Receive(m_in.data() + held, room, now);
    m_in.resize(held + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0 ? 1 : n;
}

int CServiceStream::Receive(void* buffer, size_t size, uint32_t now)
{
    if (m_fd == kNoSocket)
        return -1;
    const int n = NvRecv(m_fd, buffer, static_cast<int>(size));
    // Would-block means nothing is waiting; 0 from recv, an orderly close, and any other error
    // both give -1.
    if (n < 0 && NvLastSocketError() == NV_WSAEWOULDBLOCK)
        return 0;
    if (n <= 0)
        return -1;
    m_lastActive = now;
    return n;
}

void CServiceStream::Queue(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), bytes, bytes + size);
}

bool CServiceStream::Send(const void* data, size_t size, uint32_t now)
{
    if (m_fd == kNoSocket)
        return false;
    size_t sent = 0;
    // Sending directly while bytes are queued would let these bytes overtake them, so they are
    // queued instead.
    if (!HasOutput() && size > 0) {
        const int n = NvSend(m_fd, data, static_cast<int>(size));
        if (n < 0 && NvLastSocketError() != NV_WSAEWOULDBLOCK)
            return false;
        if (n > 0) {
            sent = static_cast<size_t>(n);
            m_lastActive = now;
        }
    }
    Queue(static_cast<const uint8_t*>(data) + sent, size - sent);
    return true;
}

bool CServiceStream::Flush(uint32_t now)
{
    if (m_fd == kNoSocket)
        return false;
    if (!HasOutput())
        return true;
    // One send per call; whatever the socket does not take stays queued for the next POLLOUT.
    const int n = NvSend(m_fd, m_out.data() + m_sent, static_cast<int>(m_out.size() - m_sent));
    if (n < 0)
        return NvLastSocketError() == NV_WSAEWOULDBLOCK;
    m_sent += static_cast<size_t>(n);
    m_lastActive = now;
    if (m_sent == m_out.size()) {
        m_out.clear();
        m_sent = 0;
    } else if (m_sent >= m_out.size() / 2) {
        // A stream that is never quite drained must not keep every byte it
        // ever sent: the sent front goes once it is the larger part.
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_sent));
        m_sent = 0;
    }
    return true;
}

int CServiceStream::SpliceIn(int pipeWrite, size_t size, uint32_t now)
{
    if (m_fd == kNoSocket)
        return -1;
    if (size == 0)
        return 0;
    // Socket into pipe; splice returning 0 here is the peer closing, reported as -1.
    const int n = SpliceResult(::splice(m_fd, nullptr, pipeWrite, nullptr, size, kSpliceFlags));
    if (n > 0)
        m_lastActive = now;
    return n;
}

int CServiceStream::SpliceOut(int pipeRead, size_t size, uint32_t now)
{
    if (m_fd == kNoSocket)
        return -1;
    if (size == 0)
        return 0;
    const ssize_t n = ::splice(pipeRead, nullptr, m_fd, nullptr, size, kSpliceFlags);
    // Nothing moved is no end of stream here: the socket is full.
    if (n == 0)
        return 0;
    const int result = SpliceResult(n);
    if (result > 0)
        m_lastActive = now;
    return result;
}

void CServiceStream::Close()
{
    if (m_fd != kNoSocket)
        NvCloseSocket(m_fd);
    m_fd = kNoSocket;
}

CStreamPipe::~CStreamPipe()
{
    Close();
}

// Both ends are non-blocking. The requested size may be granted only in part, so the real capacity
// is read back, falling back to 65536 if the query fails.
bool CStreamPipe::Open()
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    m_read = fds[0];
    m_write = fds[1];
    // A larger pipe moves more per call; without it the default will do.
    ::fcntl(m_write, F_SETPIPE_SZ, kPipeSize);
    const int capacity = ::fcntl(m_write, F_GETPIPE_SZ);
    m_capacity = capacity > 0 ? static_cast<size_t>(capacity) : 65536;
    m_held = 0;
    m_full = false;
    return true;
}

// Asks for exactly the free capacity. A zero result with bytes held sets m_full, which makes
// HasRoom false until Drain moves something.
int CStreamPipe::Fill(CServiceStream* from, uint32_t now)
{
    if (!HasRoom())
        return 0;
    const int n = from->SpliceIn(m_write, m_capacity - m_held, now);
    if (n > 0) {
        m_held += static_cast<size_t>(n);
    } else if (n == 0 && m_held > 0) {
        // Either the socket is empty or the pipe is full (it holds pages,
        // not bytes); the source waits until the pipe gave some away.
        m_full = true;
    } else if (n == -2) {
        // With bytes still in the pipe, -2 is reported as -1; with an empty pipe the pipe is
        // closed and -2 passed on, and the caller copies from then on.
        if (m_held > 0)
            return -1;
        Close();
    }
    return n;
}

// Nothing is spliced while to has queued output, so pipe bytes never overtake queued ones.
int CStreamPipe::Drain(CServiceStream* to, uint32_t now)
{
    if (!IsOpen() || m_held == 0 || to->HasOutput())
        return 0;
    const int n = to->SpliceOut(m_read, m_held, now);
    if (n > 0) {
        m_held -= static_cast<size_t>(n);
        m_full = false;
        return n;
    }
    if (n != -2)
        return n;
    // This destination cannot take spliced bytes: what the pipe holds goes
    // into its queue, and the caller copies from now on.
    std::vector<uint8_t> held(m_held);
    size_t got = 0;
    while (got < held.size()) {
        // A read that ends or fails before every held byte is back reports -1.
        const ssize_t r = ::read(m_read, held.data() + got, held.size() - got);
        if (r <= 0)
            return -1;
        got += static_cast<size_t>(r);
    }
    to->Queue(held.data(), held.size());
    Close();
    return 0;
}

// Resetting the counts makes IsOpen and HasRoom false until the next Open.
void CStreamPipe::Close()
{
    if (m_read >= 0)
        ::close(m_read);
    if (m_write >= 0)
        ::close(m_write);
    m_read = -1;
    m_write = -1;
    m_held = 0;
    m_full = false;
}

CServiceLog::~CServiceLog()
{
    if (m_file)
        std::fclose(m_file);
}

bool CServiceLog::Open(const std::string& path)
{
    // Append mode keeps earlier lines in the file; Write flushes each line as it goes.
    m_file = std::fopen(path.c_str(), "a");
    return m_file != nullptr;
}

void CServiceLog::Write(const std::string& line)
{
    if (!m_file)
        return;
    std::fprintf(m_file, "%s\n", line.c_str());
    std::fflush(m_file);
}
