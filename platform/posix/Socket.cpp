/*
 * Wraps POSIX IPv4 sockets behind a Winsock-style interface. Most failing calls map errno to a
 * Winsock-style code with NvErrnoToWinsock, store it with NvSetLastSocketError and return -1 or
 * false, so callers read errors the same way on every platform. Sockets are created and accepted
 * close-on-exec, and connect and sendto first ask NvDestinationAllowed about the destination.
 * Waits go through GetClock().WaitFd rather than calling poll directly. Two helpers inspect the
 * process: which network namespace it runs in, and how many files it may open.
 */
#include "platform/Socket.h"

#include "platform/Clock.h"
#include "platform/SystemSockets.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pairs one errno value with the Winsock-style code reported for it.
struct ErrnoMapping {
    int err;
    int winsock;
};

// Several errno values share a code: EPERM reads as EACCES, EINPROGRESS as WOULDBLOCK so a
// non-blocking connect looks like Winsock's, EPIPE as CONNRESET, ENOMEM and ENOBUFS as NOBUFS. The
// table is searched in order and the first match wins.
constexpr ErrnoMapping kErrnoMap[] = {
    {EINTR, NV_WSAEINTR},           {EBADF, NV_WSAEBADF},
    {EACCES, NV_WSAEACCES},         {EPERM, NV_WSAEACCES},
    {EFAULT, NV_WSAEFAULT},         {EINVAL, NV_WSAEINVAL},
    {EMFILE, NV_WSAEMFILE},         {ENFILE, NV_WSAEMFILE},
    {EAGAIN, NV_WSAEWOULDBLOCK},    {EINPROGRESS, NV_WSAEWOULDBLOCK},
    {EALREADY, NV_WSAEALREADY},     {ENOTSOCK, NV_WSAENOTSOCK},
    {EDESTADDRREQ, NV_WSAEDESTADDRREQ}, {EMSGSIZE, NV_WSAEMSGSIZE},
    {EPROTOTYPE, NV_WSAEPROTOTYPE}, {ENOPROTOOPT, NV_WSAENOPROTOOPT},
    {EPROTONOSUPPORT, NV_WSAEPROTONOSUPPORT}, {EOPNOTSUPP, NV_WSAEOPNOTSUPP},
    {EAFNOSUPPORT, NV_WSAEAFNOSUPPORT}, {EADDRINUSE, NV_WSAEADDRINUSE},
    {EADDRNOTAVAIL, NV_WSAEADDRNOTAVAIL}, {ENETDOWN, NV_WSAENETDOWN},
    {ENETUNREACH, NV_WSAENETUNREACH}, {ENETRESET, NV_WSAENETRESET},
    {ECONNABORTED, NV_WSAECONNABORTED}, {ECONNRESET, NV_WSAECONNRESET},
    {EPIPE, NV_WSAECONNRESET},      {ENOBUFS, NV_WSAENOBUFS},
    {ENOMEM, NV_WSAENOBUFS},        {EISCONN, NV_WSAEISCONN},
    {ENOTCONN, NV_WSAENOTCONN},     {ESHUTDOWN, NV_WSAESHUTDOWN},
    {ETIMEDOUT, NV_WSAETIMEDOUT},   {ECONNREFUSED, NV_WSAECONNREFUSED},
    {EHOSTDOWN, NV_WSAEHOSTDOWN},   {EHOSTUNREACH, NV_WSAEHOSTUNREACH},
};

// Must run straight after the failing system call, before anything else can overwrite errno.
// Returning -1 lets int and NvSocket functions write "return Fail();".
int Fail()
{
    NvSetLastSocketError(NvErrnoToWinsock(errno));
    return -1;
}

bool FailBool()
{
    Fail();
    return false;
}

bool SetIntOption(NvSocket s, int level, int option, int value)
{
    if (::setsockopt(s, level, option, &value, sizeof value) != 0)
        return FailBool();
    return true;
}

// SOCK_CLOEXEC keeps the descriptor out of programs started with exec; protocol 0 picks TCP for a
// stream socket and UDP for a datagram socket.
NvSocket Create(int type)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return Fail();
    return s;
}

}  // namespace

// Zero maps to zero; any errno missing from the table, for example ENOENT, becomes NV_WSAENETDOWN.
int NvErrnoToWinsock(int err)
{
    for (const ErrnoMapping& m : kErrnoMap)
        if (m.err == err)
            return m.winsock;
    return err == 0 ? 0 : NV_WSAENETDOWN;
}

void NvStartSockets()
{
}

NvSocket NvCreateTcpSocket()
{
    return Create(SOCK_STREAM);
}

NvSocket NvCreateUdpSocket()
{
    return Create(SOCK_DGRAM);
}

// A negative descriptor is rejected with NOTSOCK without calling close.
bool NvCloseSocket(NvSocket s)
{
    if (s < 0) {
        NvSetLastSocketError(NV_WSAENOTSOCK);
        return false;
    }
    return ::close(s) == 0 ? true : FailBool();
}

bool NvShutdownReceive(NvSocket s)
{
    return ::shutdown(s, SHUT_RD) == 0 ? true : FailBool();
}

// Reads the status flags and changes only O_NONBLOCK, so the other flags are kept.
bool NvSetBlocking(NvSocket s, bool blocking)
{
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return FailBool();
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(s, F_SETFL, wanted) == 0 ? true : FailBool();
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

// Negative counts are clamped to zero.
bool NvPendingBytes(NvSocket s, uint32_t* count)
{
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0)
        return FailBool();
    *count = n < 0 ? 0u : static_cast<uint32_t>(n);
    return true;
}

// SIOCOUTQ gives the bytes still queued on the socket's send side.
bool NvUnsentBytes(NvSocket s, uint32_t* count)
{
    int n = 0;
    if (::ioctl(s, SIOCOUTQ, &n) != 0)
        return FailBool();
    *count = n < 0 ? 0u : static_cast<uint32_t>(n);
    return true;
}

// Polls with a zero time-out, so it never waits. ready receives indices into sockets, not
// descriptors. Any non-zero revents counts, so an error or hang-up shows as readable and the next
// receive reports it. An empty list gives an empty result.
bool NvReadableNow(const std::vector<NvSocket>& sockets, std::vector<size_t>* ready)
{
    ready->clear();
    std::vector<pollfd> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i)
        fds[i] = pollfd{sockets[i], POLLIN, 0};
    if (::poll(fds.data(), fds.size(), 0) < 0)
        return FailBool();
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            ready->push_back(i);
    return true;
}

// A refused destination fails with NETUNREACH before connect is tried. On a non-blocking socket
// the pending connect shows as WOULDBLOCK; its outcome is read with NvWaitWritable and then
// NvPendingConnectError.
int NvConnect(NvSocket s, const sockaddr_in& to)
{
    if (!NvDestinationAllowed(to.sin_addr.s_addr)) {
        NvSetLastSocketError(NV_WSAENETUNREACH);
        return -1;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return Fail();
    return 0;
}

bool NvBind(NvSocket s, const sockaddr_in& local)
{
    return ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? true : FailBool();
}

bool NvListen(NvSocket s, int backlog)
{
    return ::listen(s, backlog) == 0 ? true : FailBool();
}

// The accepted socket is also close-on-exec; a null peer skips the copy of the sender's address.
NvSocket NvAccept(NvSocket s, sockaddr_in* peer)
{
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int c = ::accept4(s, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (c < 0)
        return Fail();
    if (peer)
        *peer = from;
    return c;
}

bool NvLocalAddress(NvSocket s, sockaddr_in* local)
{
    socklen_t len = sizeof *local;
    return ::getsockname(s, reinterpret_cast<sockaddr*>(local), &len) == 0 ? true : FailBool();
}

// Returns a Winsock-style code rather than -1, with 0 meaning no pending error. If getsockopt
// itself fails, its own errno is mapped instead.
int NvPendingConnectError(NvSocket s)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return NvErrnoToWinsock(errno);
    return NvErrnoToWinsock(err);
}

// A negative size is refused before the cast to size_t, where -1 would become an enormous length.
// NV_SEND_NO_WAIT makes only this call non-blocking.
int NvSend(NvSocket s, const void* data, int size, int flags)
{
    if (size < 0) {
        NvSetLastSocketError(NV_WSAEINVAL);
        return -1;
    }
    // A peer that went away must give an error, not a SIGPIPE.
    const int how = MSG_NOSIGNAL | ((flags & NV_SEND_NO_WAIT) ? MSG_DONTWAIT : 0);
    const ssize_t n = ::send(s, data, static_cast<size_t>(size), how);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int NvRecv(NvSocket s, void* data, int size, int flags)
{
    if (size < 0) {
        NvSetLastSocketError(NV_WSAEINVAL);
        return -1;
    }
    // NV_RECV_PEEK leaves the data queued for the next receive.
    const ssize_t n = ::recv(s, data, static_cast<size_t>(size), (flags & NV_RECV_PEEK) ? MSG_PEEK : 0);
    return n < 0 ? Fail() : static_cast<int>(n);
}

// Size is checked before the destination, so a call failing both reports INVAL.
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
    const ssize_t n = ::sendto(s, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? Fail() : static_cast<int>(n);
}

// Because of MSG_TRUNC the result can exceed size: a 1500-byte datagram read into a 512-byte
// buffer returns 1500 with only 512 bytes stored, and callers must compare the result with size.
int NvRecvFrom(NvSocket s, void* data, int size, sockaddr_in* from)
{
    if (size < 0) {
        NvSetLastSocketError(NV_WSAEINVAL);
        return -1;
    }
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    // MSG_TRUNC: the result is the datagram's real length, so a datagram
    // longer than the buffer is seen as such instead of silently cut.
    const ssize_t n = ::recvfrom(s, data, static_cast<size_t>(size), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sender), &len);
    if (n < 0)
        return Fail();
    if (from)
        *from = sender;
    return static_cast<int>(n);
}

// Returns above 0 when ready, 0 on time-out, below 0 on failure. Any negative result from the
// clock's WaitFd is reported as NOTSOCK, whatever its cause.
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

// Two processes share a network namespace when the /proc ns/net links of both have the same inode
// and device, so this compares the process with process 1.
bool NvInHostNetwork()
{
    struct stat mine{};
    struct stat first{};
    if (::stat("/proc/self/ns/net", &mine) != 0)
        return true;   // cannot tell: assume the worst
    if (::stat("/proc/1/ns/net", &first) == 0)
        return mine.st_ino == first.st_ino && mine.st_dev == first.st_dev;
    // Process 1 may be hidden from us (containers deny reading its ns links),
    // which says nothing about where we are. Only a namespace that "ip netns"
    // named (the lab's) counts as not the host; anything else is the host.
    for (const char* dir : {"/run/netns", "/var/run/netns"}) {
        // The error_code form means a missing or unreadable folder ends that folder's loop instead
        // of throwing.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat named{};
            if (::stat(it->path().c_str(), &named) == 0 && named.st_ino == mine.st_ino &&
                named.st_dev == mine.st_dev)
                return false;
        }
    }
    return true;
}

// Raises the soft open-file limit toward wanted, capped at the hard limit, and never lowers it. A
// failing setrlimit is ignored: the limit is read back and that value is returned, 0 if it cannot
// be read at all, 0xFFFFFFFF when unlimited. With a soft limit of 1024, a hard limit of 4096 and
// wanted 8192, it sets and returns 4096.
uint32_t NvRaiseOpenFileLimit(uint32_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted) ? wanted : limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0xFFFFFFFFu : static_cast<uint32_t>(limit.rlim_cur);
}
