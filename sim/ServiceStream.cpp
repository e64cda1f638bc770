#include "sim/ServiceStream.h"

#include <algorithm>

namespace {

constexpr size_t kReadChunk = 65536;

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
    if (!NvBind(s, local) || !NvListen(s, 64) || !NvLocalAddress(s, &bound) || !NvSetBlocking(s, false)) {
        *error = "cannot listen on TCP port " + std::to_string(*port) + " (error " +
                 std::to_string(NvLastSocketError()) + ")";
        NvCloseSocket(s);
        return kNoSocket;
    }
    *port = ntohs(bound.sin_port);
    return s;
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

void CServiceStream::Close()
{
    if (m_fd != kNoSocket)
        NvCloseSocket(m_fd);
    m_fd = kNoSocket;
}

CServiceLog::~CServiceLog()
{
    if (m_file)
        std::fclose(m_file);
}

bool CServiceLog::Open(const std::string& path)
{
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
