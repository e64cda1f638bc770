// Fuzzes CSocketNV's receiving side: arbitrary bytes from a peer on
// 127.0.0.1, cut into arbitrary segments, go through the record framing and
// the raw reads, mixed with queued sends and long silences.
//
// Input layout: a sequence of steps, each one control byte and then a
// segment. Control byte: low 6 bits + 1 = segment length (taken from what
// follows, fewer at the end); bits 6-7 pick what the program does after the
// peer wrote the segment: 0 record reads, 1 a raw read of (length % 17)
// bytes, 2 the segment is sent back and records are read, 3 the clock jumps
// 30 s and a record read follows. The product runs on a fake clock that never
// waits for real, so every run is bounded.
//
// NV_FUZZ_DEPS: nv_remote
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "protocol/SocketUtil.h"
#include "remote/SocketNV.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// One listening socket for the whole run; each input connects anew.
NvSocket Listener(uint16_t* port)
{
    static NvSocket s_listen = kNoSocket;
    static uint16_t s_port = 0;
    if (s_listen == kNoSocket) {
        s_listen = NvCreateTcpSocket();
        NvSetReuseAddress(s_listen, true);
        Check(NvBind(s_listen, MakeAddress(127, 0, 0, 1, 0)));
        Check(NvListen(s_listen, 16));
        sockaddr_in local{};
        Check(NvLocalAddress(s_listen, &local));
        s_port = ntohs(local.sin_port);
    }
    *port = s_port;
    return s_listen;
}

void DrainPeer(int fd)
{
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

void CheckMessage(const CSocketNV& socket)
{
    const int length = socket.GetMessageLength();
    Check(length >= 8 && length <= CSocketNV::kMaxBody + 8);
    const uint8_t* m = socket.GetMessage();
    int32_t body = 0;
    std::memcpy(&body, m + 4, sizeof body);  // little-endian host
    Check(body + 8 == length);
}

void ReadRecords(CSocketNV& socket)
{
    for (int i = 0; i < 4 && socket.ReceiveMessage(); ++i)
        CheckMessage(socket);
}

void Run(const uint8_t* data, size_t size)
{
    CFakeClock clock(0xFFFFFFFFu - 40000u);
    clock.SetRealSliceMs(0);
    CScopedClock scoped(&clock);

    uint16_t port = 0;
    const NvSocket listen = Listener(&port);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    CSocketNV socket(loopback, port, 60000);
    Check(socket.IsOpen());
    pollfd waiting{listen, POLLIN, 0};
    Check(::poll(&waiting, 1, 2000) == 1);
    int peer = NvAccept(listen, nullptr);
    Check(peer >= 0);

    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        size_t length = (control & 0x3F) + 1u;
        if (length > size - at)
            length = size - at;
        if (length > 0)
            ::send(peer, data + at, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        switch (control >> 6) {
        case 0:
            ReadRecords(socket);
            break;
        case 1: {
            const int count = static_cast<int>(length % 17);
            if (socket.ReceiveRaw(count)) {
                Check(socket.GetMessageLength() >= 1);
                if (count > 0)
                    Check(socket.GetMessageLength() == count);
            }
            break;
        }
        case 2:
            if (length > 0)
                socket.Send(static_cast<int>(length), data + at, true);
            ReadRecords(socket);
            break;
        default:
            clock.Advance(30000);
            ReadRecords(socket);
            break;
        }
        at += length;
        DrainPeer(peer);
    }

    // The peer goes away: the client must notice, bounded. Each call hands
    // out at most one held record, and there are fewer than input bytes.
    ::close(peer);
    for (size_t i = 0; i < size + 64 && socket.IsOpen(); ++i) {
        if (socket.ReceiveMessage())
            CheckMessage(socket);
    }
    Check(!socket.IsOpen());
    socket.Close("Destructor");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(data, size);
    return 0;
}
