/*
 * Serves a local SOCK_SEQPACKET control socket, where each send arrives as one message, so a
 * command line needs no framing. The server side accepts up to kMaxClients connections.
 * ReadCommand reads one message per call, and ReplyAndClose answers once and then drops the
 * client. SendControlLine is the client side: it sends one line and waits up to timeoutMs for one
 * reply. Both sides build the path the same way in MakeAddress.
 */
#include "sim/ControlChannel.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxLine = 512;
constexpr size_t kMaxClients = 8;

bool MakeAddress(const std::string& path, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a 108-byte sun_path takes at most 107
    // characters.
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

const sockaddr* AsSockaddr(const sockaddr_un* address)
{
    return reinterpret_cast<const sockaddr*>(address);
}

} // namespace

CControlChannel::~CControlChannel()
{
    for (int fd : m_clients)
        ::close(fd);
    if (m_listen >= 0) {
        ::close(m_listen);
        ::unlink(m_path.c_str());
    }
}

bool CControlChannel::Open(const std::string& path, std::string* error)
{
    sockaddr_un address;
    if (!MakeAddress(path, &address)) {
        *error = "control path is empty or too long";
        return false;
    }
    // Non-blocking, so HandleAccept returns at once when no connection is waiting.
    m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0) {
        *error = std::string("control socket: ") + std::strerror(errno);
        return false;
    }
    // A socket file left by a killed run would make bind fail.
    ::unlink(path.c_str());
    if (::bind(m_listen, AsSockaddr(&address), sizeof address) != 0 || ::listen(m_listen, 4) != 0) {
        *error = std::string("control socket ") + path + ": " + std::strerror(errno);
        ::close(m_listen);
        // Reset so the destructor neither closes the socket again nor unlinks a path that was
        // never bound.
        m_listen = -1;
        return false;
    }
    m_path = path;
    return true;
}

void CControlChannel::HandleAccept()
{
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // Connections over the limit are accepted and closed at once instead of staying queued.
    if (m_clients.size() >= kMaxClients) {
        ::close(fd);
        return;
    }
    m_clients.push_back(fd);
}

bool CControlChannel::ReadCommand(int fd, std::string* line)
{
    char buffer[kMaxLine + 1];
    // With SOCK_SEQPACKET, a message longer than kMaxLine is cut to that length.
    const ssize_t n = ::recv(fd, buffer, kMaxLine, 0);
    // 0 means the peer closed and a negative value means an error; either way fd is closed here
    // and must not be used again.
    if (n <= 0) {
        CloseClient(fd);
        return false;
    }
    line->assign(buffer, static_cast<size_t>(n));
    // Example: "status\r\n" becomes "status".
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
        line->pop_back();
    return true;
}

void CControlChannel::ReplyAndClose(int fd, const std::string& reply)
{
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    CloseClient(fd);
}

void CControlChannel::CloseClient(int fd)
{
    ::close(fd);
    // Erase-remove drops every entry equal to fd.
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), fd), m_clients.end());
}

bool SendControlLine(const std::string& path, const std::string& line, int timeoutMs, std::string* reply)
{
    sockaddr_un address;
    // A line longer than kMaxLine would be cut by the server's read, so it is refused here.
    if (!MakeAddress(path, &address) || line.size() > kMaxLine)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, AsSockaddr(&address), sizeof address) == 0 &&
              ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    pollfd p{fd, POLLIN, 0};
    // poll runs only when connect and send worked; it returns 1 when a reply is readable and 0 on
    // timeout.
    ok = ok && ::poll(&p, 1, timeoutMs) == 1;
    char buffer[kMaxLine + 1];
    const ssize_t n = ok ? ::recv(fd, buffer, kMaxLine, 0) : -1;
    ::close(fd);
    // An empty reply fails just as a timeout or an error does.
    if (n <= 0)
        return false;
    reply->assign(buffer, static_cast<size_t>(n));
    return true;
}
