// SIO_TCP_INFO came with Windows 10 1703; older systems fail the call.
#define NTDDI_VERSION 0x0A000003
#include "platform/Socket.h"

#include "platform/Clock.h"
#include "platform/SystemSockets.h"
#include "platform/win32/Text.h"

#include <mstcpip.h>
#include <mswsock.h>

#include <mutex>
#include <unordered_set>

namespace {

int Fail()
{
    NvSetLastSocketError(WSAGetLastError());
    return -1;
}

bool FailBool()
{
    Fail();
    return false;
}

SOCKET Raw(NvSocket s)
{
    return static_cast<SOCKET>(s);
}

// Winsock cannot tell whether a socket blocks, and a send that must not wait
// on a blocking socket needs to know, so the sockets switched to
// non-blocking are remembered here.
class CNonBlocking {
public:
    void Set(NvSocket s, bool nonBlocking)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (nonBlocking)
            m_sockets.insert(s);
        else
            m_sockets.erase(s);
    }
    bool Has(NvSocket s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sockets.count(s) != 0;
    }

private:
    std::mutex m_mutex;
    std::unordered_set<NvSocket> m_sockets;
};

CNonBlocking& NonBlocking()
{
    static CNonBlocking sockets;
    return sockets;
}

bool SetIntOption(NvSocket s, int level, int option, int value)
{
    const BOOL flag = value;
    if (::setsockopt(Raw(s), level, option, reinterpret_cast<const char*>(&flag), sizeof flag) != 0)
        return FailBool();
    return true;
}

bool SwitchBlocking(NvSocket s, bool blocking)
{
    u_long mode = blocking ? 0 : 1;
    return ::ioctlsocket(Raw(s), FIONBIO, &mode) == 0;
}

NvSocket Create(int type, int protocol)
{
    NvStartSockets();
    const SOCKET s = ::socket(AF_INET, type, protocol);
    if (s == INVALID_SOCKET)
        return static_cast<NvSocket>(Fail());
    // A program started later must not hold our sockets open.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<NvSocket>(s);
}

}  // namespace

void NvStartSockets()
{
    // Once per process, before the first socket; never cleaned up, as the
    // sockets live as long as the process.
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

NvSocket NvCreateTcpSocket()
{
    return Create(SOCK_STREAM, IPPROTO_TCP);
}

NvSocket NvCreateUdpSocket()
{
    const NvSocket s = Create(SOCK_DGRAM, IPPROTO_UDP);
    if (s != kNoSocket) {
        // Otherwise a port-unreachable answer to one datagram fails the next
        // receive with 10054, which Linux never reports on an unconnected
        // socket: the pings of a subnet would end the search.
        BOOL report = FALSE;
        DWORD returned = 0;
        ::WSAIoctl(Raw(s), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    }
    return s;
}

bool NvCloseSocket(NvSocket s)
{
    if (s == kNoSocket) {
        NvSetLastSocketError(NV_WSAENOTSOCK);
        return false;
    }
    NonBlocking().Set(s, false);
    return ::closesocket(Raw(s)) == 0 ? true : FailBool();
}

bool NvShutdownReceive(NvSocket s)
{
    return ::shutdown(Raw(s), SD_RECEIVE) == 0 ? true : FailBool();
}

bool NvSetBlocking(NvSocket s, bool blocking)
{
    if (!SwitchBlocking(s, blocking))
        return FailBool();
    NonBlocking().Set(s, !blocking);
    return true;
}

bool NvSetBroadcast(NvSocket s, bool on)
{
    return SetIntOption(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

bool NvSetNoDelay(NvSocket s, bool on)
{
    return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool NvSetReuseAddress(NvSocket s, bool on)
{
    return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

bool NvPendingBytes(NvSocket s, uint32_t* count)
{
    u_long n = 0;
    if (::ioctlsocket(Raw(s), FIONREAD, &n) != 0)
        return FailBool();
    *count = static_cast<uint32_t>(n);
    return true;
}

bool NvUnsentBytes(NvSocket s, uint32_t* count)
{
    // Windows has no count of the bytes a socket still holds. The closest is
    // what TCP has sent and the peer not yet acknowledged (Windows 10 1703
    // on); bytes still queued behind those are not in it. Where even that
    // cannot be asked (older Windows, Wine) the count is 0.
    *count = 0;
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(Raw(s), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr, nullptr)
            == 0
        && returned >= sizeof info)
        *count = info.BytesInFlight;
    return true;
}

bool NvReadableNow(const std::vector<NvSocket>& sockets, std::vector<size_t>* ready)
{
    ready->clear();
    if (sockets.empty())
        return true;
    NvStartSockets();
    std::vector<WSAPOLLFD> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) {
        fds[i].fd = Raw(sockets[i]);
        fds[i].events = POLLRDNORM;
    }
    if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), 0) == SOCKET_ERROR)
        return FailBool();
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            ready->push_back(i);
    return true;
}

int NvConnect(NvSocket s, const sockaddr_in& to)
{
    if (!NvDestinationAllowed(to.sin_addr.s_addr)) {
        NvSetLastSocketError(NV_WSAENETUNREACH);
        return -1;
    }
    if (::connect(Raw(s), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return Fail();
    return 0;
}

bool NvBind(NvSocket s, const sockaddr_in& local)
{
    return ::bind(Raw(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? true : FailBool();
}

bool NvListen(NvSocket s, int backlog)
{
    return ::listen(Raw(s), backlog) == 0 ? true : FailBool();
}

NvSocket NvAccept(NvSocket s, sockaddr_in* peer)
{
    sockaddr_in from{};
    int len = sizeof from;
    const SOCKET c = ::accept(Raw(s), reinterpret_cast<sockaddr*>(&from), &len);
    if (c == INVALID_SOCKET)
        return static_cast<NvSocket>(Fail());
    SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    // An accepted socket inherits the listener's non-blocking mode.
    if (NonBlocking().Has(s))
        NonBlocking().Set(static_cast<NvSocket>(c), true);
    if (peer)
        *peer = from;
    return static_cast<NvSocket>(c);
}

bool NvLocalAddress(NvSocket s, sockaddr_in* local)
{
    int len = sizeof *local;
    return ::getsockname(Raw(s), reinterpret_cast<sockaddr*>(local), &len) == 0 ? true : FailBool();
}

int NvPendingConnectError(NvSocket s)
{
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(Raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return WSAGetLastError();
    return err;
}

int NvSend(NvSocket s, const void* data, int size, int flags)
{
    if (size < 0) {
        NvSetLastSocketError(NV_WSAEINVAL);
        return -1;
    }
    // Winsock has no per-call "don't wait": a blocking socket is switched to
    // non-blocking for this one send.
    const bool switchMode = (flags & NV_SEND_NO_WAIT) != 0 && !NonBlocking().Has(s);
    if (switchMode && !SwitchBlocking(s, false))
        return Fail();
    const int n = ::send(Raw(s), static_cast<const char*>(data), size, 0);
    const int err = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (switchMode)
        SwitchBlocking(s, true);
    if (n == SOCKET_ERROR) {
        NvSetLastSocketError(err);
        return -1;
    }
    return n;
}

int NvRecv(NvSocket s, void* data, int size, int flags)
{
    if (size < 0) {
        NvSetLastSocketError(NV_WSAEINVAL);
        return -1;
    }
    const int n = ::recv(Raw(s), static_cast<char*>(data), size, (flags & NV_RECV_PEEK) ? MSG_PEEK : 0);
    return n == SOCKET_ERROR ? Fail() : n;
}

int NvSendTo(NvSocket s, const void* data, int size, const sockaddr_in& to)
{
    if (size < 0) {
        NvSetLastSocketError(NV_WSAEINVAL);
        return -1;
    }
    if (!NvDestinationAllowed(to.sin_addr.s_addr)) {
        NvSetLastSocketError(NV_WSAENETUNREACH);
        return -1;
    }
    const int n = ::sendto(Raw(s), static_cast<const char*>(data), size, 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
    return n == SOCKET_ERROR ? Fail() : n;
}

int NvRecvFrom(NvSocket s, void* data, int size, sockaddr_in* from)
{
    if (size < 0) {
        NvSetLastSocketError(NV_WSAEINVAL);
        return -1;
    }
    sockaddr_in sender{};
    int len = sizeof sender;
    int n = ::recvfrom(Raw(s), static_cast<char*>(data), size, 0, reinterpret_cast<sockaddr*>(&sender), &len);
    // A datagram longer than the buffer is taken and cut (10040). Its length
    // is not told, so the result is one more than the buffer: never taken
    // for a whole datagram, as on Linux.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE)
        n = size + 1;
    if (n == SOCKET_ERROR)
        return Fail();
    if (from)
        *from = sender;
    return n;
}

int NvWaitReadable(NvSocket s, uint32_t ms)
{
    const int r = GetClock().WaitFd(s, false, ms);
    if (r < 0)
        NvSetLastSocketError(NV_WSAENOTSOCK);
    return r;
}

int NvWaitWritable(NvSocket s, uint32_t ms)
{
    const int r = GetClock().WaitFd(s, true, ms);
    if (r < 0)
        NvSetLastSocketError(NV_WSAENOTSOCK);
    return r;
}

bool NvInHostNetwork()
{
    // No network namespaces here: every process is on the host's network,
    // and only the setting Network/AllowHostNetwork lets traffic out.
    return true;
}

uint32_t NvRaiseOpenFileLimit(uint32_t)
{
    return 0xFFFFFFFFu;
}
