#include "app/PingSocket.h"

#include "common/DiscoveryWire.h"
#include "platform/DatagramBatch.h"
#include "platform/Inet.h"

#include <cstring>

namespace {
constexpr int kReceiveBufferSize = 256;
}

CPingSocket::CPingSocket(uint32_t target) : targetAddress(target)
{
    m_socket = NvCreateUdpSocket();
    if (m_socket == kNoSocket)
        return;
    // Non-blocking as well: the pending-byte count of an empty datagram is 0,
    // so only a read that cannot block can take such a datagram off the queue
    // instead of leaving it in front of every later reply.
    if (!NvSetBroadcast(m_socket, true) || !NvSetBlocking(m_socket, false)) {
        NvCloseSocket(m_socket);
        m_socket = kNoSocket;
    }
}

CPingSocket::~CPingSocket()
{
    if (m_socket != kNoSocket)
        NvCloseSocket(m_socket);
}

namespace {

sockaddr_in PingDestination(uint32_t targetAddress, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(targetAddress);
    to.sin_port = htons(port);
    return to;
}

}  // namespace

bool CPingSocket::SendPing(uint16_t port)
{
    if (m_socket == kNoSocket)
        return false;
    const auto request = DiscoveryRequestBytes();
    const int size = static_cast<int>(request.size());
    return NvSendTo(m_socket, request.data(), size, PingDestination(targetAddress, port)) == size;
}

void SendPingsFromAll(const std::vector<std::unique_ptr<CPingSocket>>& sockets, uint16_t firstPort,
                      uint16_t secondPort)
{
    static const auto request = DiscoveryRequestBytes();
    std::vector<NvDatagram> pings;
    pings.reserve(sockets.size() * 2);
    for (const auto& socket : sockets) {
        if (!socket->HasSocket())
            continue;
        for (const uint16_t port : {firstPort, secondPort}) {
            NvDatagram& ping = pings.emplace_back();
            ping.socket = socket->Handle();
            ping.data = request.data();
            ping.size = static_cast<int>(request.size());
            ping.to = PingDestination(socket->targetAddress, port);
        }
    }
    // A failed ping is not retried: the next tick sends again.
    NvSendDatagrams(pings.data(), pings.size());
}

int CPingSocket::ReceiveReply(uint8_t (&reply)[kPingReplySize], uint32_t* senderAddress)
{
    if (m_socket == kNoSocket)
        return PING_NOTHING;
    uint32_t pending = 0;
    if (!NvPendingBytes(m_socket, &pending))
        return PING_NOTHING;
    uint8_t buffer[kReceiveBufferSize];
    sockaddr_in from{};
    const int got = NvRecvFrom(m_socket, buffer, sizeof buffer, &from);
    // With nothing reported waiting, only an empty datagram counts as taken;
    // a failed read then just means there was nothing.
    if (pending == 0 && got < 0)
        return PING_NOTHING;
    *senderAddress = from.sin_addr.s_addr;
    if (got != static_cast<int>(kPingReplySize))
        return PING_DROPPED;
    std::memcpy(reply, buffer, kPingReplySize);
    return PING_REPLY;
}
