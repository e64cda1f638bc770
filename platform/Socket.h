// Thin wrappers over the system's sockets that behave the way the gateway
// protocol code expects of Windows Sockets: calls return -1 (or false) on
// failure and NvLastSocketError() then tells why with the Winsock error
// numbers (10035 for "would block", 10061 for "refused", ...), which is what
// the connection error texts are keyed on. On Windows they are Winsock's own;
// on Linux errno is mapped to them in one place.
//
// Safety: the host this is developed and tested on sits on a real network.
// Unless the process runs in a network namespace of its own (the test lab;
// Linux only), or the setting Network/AllowHostNetwork is 1, every send or
// connect to an address outside 127.0.0.0/8 is refused with 10051 (network
// unreachable).
#pragma once

#include "platform/Inet.h"
#include "platform/SocketHandle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Winsock error numbers that the program reports or tests for.
enum : int {
    NV_WSAEINTR = 10004,
    NV_WSAEBADF = 10009,
    NV_WSAEACCES = 10013,
    NV_WSAEFAULT = 10014,
    NV_WSAEINVAL = 10022,
    NV_WSAEMFILE = 10024,
    NV_WSAEWOULDBLOCK = 10035,
    NV_WSAEINPROGRESS = 10036,
    NV_WSAEALREADY = 10037,
    NV_WSAENOTSOCK = 10038,
    NV_WSAEDESTADDRREQ = 10039,
    NV_WSAEMSGSIZE = 10040,
    NV_WSAEPROTOTYPE = 10041,
    NV_WSAENOPROTOOPT = 10042,
    NV_WSAEPROTONOSUPPORT = 10043,
    NV_WSAEOPNOTSUPP = 10045,
    NV_WSAEAFNOSUPPORT = 10047,
    NV_WSAEADDRINUSE = 10048,
    NV_WSAEADDRNOTAVAIL = 10049,
    NV_WSAENETDOWN = 10050,
    NV_WSAENETUNREACH = 10051,
    NV_WSAENETRESET = 10052,
    NV_WSAECONNABORTED = 10053,
    NV_WSAECONNRESET = 10054,
    NV_WSAENOBUFS = 10055,
    NV_WSAEISCONN = 10056,
    NV_WSAENOTCONN = 10057,
    NV_WSAESHUTDOWN = 10058,
    NV_WSAETIMEDOUT = 10060,
    NV_WSAECONNREFUSED = 10061,
    NV_WSAEHOSTDOWN = 10064,
    NV_WSAEHOSTUNREACH = 10065,
    NV_WSAHOST_NOT_FOUND = 11001,
    NV_WSATRY_AGAIN = 11002,
    NV_WSANO_RECOVERY = 11003,
    NV_WSANO_DATA = 11004,
};

#ifndef _WIN32
// The Winsock number for an errno value (unknown values give 10022's cousin
// 10050 only when nothing closer exists; see the table in posix/Socket.cpp).
int NvErrnoToWinsock(int err);
#endif
// Error of the last failed socket call on this thread, as a Winsock number.
int NvLastSocketError();
void NvSetLastSocketError(int winsockError);

NvSocket NvCreateTcpSocket();
NvSocket NvCreateUdpSocket();
bool NvCloseSocket(NvSocket s);
bool NvShutdownReceive(NvSocket s);

bool NvSetBlocking(NvSocket s, bool blocking);
bool NvSetBroadcast(NvSocket s, bool on);
bool NvSetNoDelay(NvSocket s, bool on);
bool NvSetReuseAddress(NvSocket s, bool on);
// Bytes waiting to be received (for UDP: the size of the next datagram on
// Linux, of all waiting datagrams on Windows; 0 means none either way).
bool NvPendingBytes(NvSocket s, uint32_t* count);
// Bytes handed to a TCP socket that have not yet left it: sent but not
// acknowledged by the peer, or not sent at all. 0 once the peer's side has
// taken everything. A connection the peer reset keeps its count: its end
// shows in the next receive. Windows counts only the bytes in flight, where
// it can tell at all (elsewhere, Wine included, the count is 0 and a wait for
// the bytes to leave ends at once; see docs/platform.md).
bool NvUnsentBytes(NvSocket s, uint32_t* count);
// Which of many sockets have something to read right now, in one look that
// never waits: their indexes into sockets, in order. False when the look
// failed (then nothing is known about any of them).
bool NvReadableNow(const std::vector<NvSocket>& sockets, std::vector<size_t>* ready);

// Starts or makes a connection. A non-blocking socket gives -1 with error
// 10035 while the connection is under way, as Winsock does.
int NvConnect(NvSocket s, const sockaddr_in& to);
bool NvBind(NvSocket s, const sockaddr_in& local);
bool NvListen(NvSocket s, int backlog);
NvSocket NvAccept(NvSocket s, sockaddr_in* peer);
bool NvLocalAddress(NvSocket s, sockaddr_in* local);
// The error a finished non-blocking connect ended with (0 when it worked).
int NvPendingConnectError(NvSocket s);

enum NvRecvFlags : int { NV_RECV_NORMAL = 0, NV_RECV_PEEK = 1 };
// NV_SEND_NO_WAIT: takes what fits now, even none (error 10035), also on a
// blocking socket.
enum NvSendFlags : int { NV_SEND_NORMAL = 0, NV_SEND_NO_WAIT = 1 };
int NvSend(NvSocket s, const void* data, int size, int flags = NV_SEND_NORMAL);
int NvRecv(NvSocket s, void* data, int size, int flags = NV_RECV_NORMAL);
int NvSendTo(NvSocket s, const void* data, int size, const sockaddr_in& to);
// Sends the datagram to 255.255.255.255 at port and to the directed
// broadcast of every network this computer is on (platform/Interfaces.h), so
// that every attached network hears it, not only the default route's. The
// socket needs broadcast permission. Returns size when any of the sends went
// out whole, else what the limited broadcast's send returned (its error
// stays the last socket error).
int NvSendBroadcast(NvSocket s, const void* data, int size, uint16_t port);
// A datagram longer than size is taken and gives more than size: its real
// length on Linux, size + 1 on Windows (which does not tell the length).
int NvRecvFrom(NvSocket s, void* data, int size, sockaddr_in* from);

// 1 ready, 0 time is up, -1 error; waits through the current clock.
int NvWaitReadable(NvSocket s, uint32_t ms);
int NvWaitWritable(NvSocket s, uint32_t ms);

// First IPv4 address of a host name or dotted text, network byte order.
bool NvResolveIPv4(const std::string& host, uint32_t* addressNetworkOrder);
// The same on a thread of its own, waited for at most limitMs through the
// clock (a dotted address is taken at once); keepWaiting (may be empty) is
// asked between looks, about every
// 10 ms, and false ends the wait. A lookup that is not back in time counts
// as unanswered (error 11002) and is left to end by itself.
bool NvResolveIPv4Within(const std::string& host, uint32_t* addressNetworkOrder, uint32_t limitMs,
                         const std::function<bool()>& keepWaiting);
// The lookup both use: 0 with the address, or the Winsock error. Tests put
// in one that never answers; an empty one is the system's. Returns the
// previous one.
using NvHostLookup = std::function<int(const std::string& host, uint32_t* addressNetworkOrder)>;
NvHostLookup NvSetHostLookup(NvHostLookup lookup);

// True when this process runs on the host's real network rather than inside
// the lab: on Linux, when it shares the network namespace of process 1; on
// Windows always (there is no namespace to tell the lab by).
bool NvInHostNetwork();
// Whether sends and connects to addr (network order) are allowed; see above.
bool NvDestinationAllowed(uint32_t addressNetworkOrder);
// Raises the soft open-file limit towards the hard one so that at least
// wanted descriptors can be open; returns the limit in force afterwards
// (0xFFFFFFFF: none, as on Windows, whose sockets are not descriptors).
uint32_t NvRaiseOpenFileLimit(uint32_t wanted);
