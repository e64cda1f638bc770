#include "platform/DatagramBatch.h"

#include "platform/Inet.h"
#include "platform/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

sockaddr_in Loopback(uint16_t portNetworkOrder)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = portNetworkOrder;
    return at;
}

// A non-blocking UDP socket bound to an ephemeral loopback port.
class CBoundUdp {
public:
    CBoundUdp() : m_socket(NvCreateUdpSocket())
    {
        sockaddr_in local = Loopback(0);
        if (m_socket == kNoSocket || !NvSetBlocking(m_socket, false) || !NvBind(m_socket, local) ||
            !NvLocalAddress(m_socket, &m_address))
            m_address = sockaddr_in{};
    }
    ~CBoundUdp() { NvCloseSocket(m_socket); }
    CBoundUdp(const CBoundUdp&) = delete;
    CBoundUdp& operator=(const CBoundUdp&) = delete;

    bool Ok() const { return m_address.sin_port != 0; }
    NvSocket Handle() const { return m_socket; }
    const sockaddr_in& Address() const { return m_address; }

private:
    NvSocket m_socket;
    sockaddr_in m_address{};
};

struct Arrival {
    std::string text;
    uint16_t fromPort;   // network order
};

// Everything waiting at the receiver, each wait bounded.
std::vector<Arrival> Drain(const CBoundUdp& receiver, size_t expected)
{
    std::vector<Arrival> got;
    while (got.size() < expected && NvWaitReadable(receiver.Handle(), 2000) == 1) {
        char buffer[64];
        sockaddr_in from{};
        const int n = NvRecvFrom(receiver.Handle(), buffer, sizeof buffer, &from);
        if (n < 0)
            break;
        got.push_back({std::string(buffer, static_cast<size_t>(n)), from.sin_port});
    }
    return got;
}

NvDatagram Datagram(NvSocket socket, const std::string& text, const sockaddr_in& to)
{
    NvDatagram d;
    d.socket = socket;
    d.data = text.data();
    d.size = static_cast<int>(text.size());
    d.to = to;
    return d;
}

}  // namespace

// Each datagram leaves from its own socket, in array order; one that cannot
// be sent (a socket that is none, a destination the guard refuses) fails
// alone with its own error, and the ones after it still go.
TEST(DatagramBatch, SendsInOrderFromEachSocketAndFailsOnlyTheBadOnes)
{
    CBoundUdp receiver;
    CBoundUdp first;
    CBoundUdp second;
    ASSERT_TRUE(receiver.Ok() && first.Ok() && second.Ok());
    const sockaddr_in to = receiver.Address();
    const std::string texts[] = {"1a", "1b", "bad", "2a", "2b"};
    std::vector<NvDatagram> batch = {
        Datagram(first.Handle(), texts[0], to),  Datagram(first.Handle(), texts[1], to),
        Datagram(kNoSocket, texts[2], to),       Datagram(second.Handle(), texts[3], to),
        Datagram(second.Handle(), texts[4], to),
    };
    const bool hostNetwork = NvInHostNetwork();
    if (hostNetwork) {
        // No socket: even a broken guard could not put this one on the wire.
        sockaddr_in outside = to;
        outside.sin_addr.s_addr = ::inet_addr("192.0.2.7");
        batch.insert(batch.begin() + 2, Datagram(kNoSocket, texts[2], outside));
    }

    NvSendDatagrams(batch.data(), batch.size());

    for (const NvDatagram& d : batch) {
        if (d.socket != kNoSocket) {
            EXPECT_EQ(d.result, d.size);
            EXPECT_EQ(d.error, 0);
        } else {
            EXPECT_EQ(d.result, -1);
            EXPECT_EQ(d.error, d.to.sin_addr.s_addr == to.sin_addr.s_addr ? kNoSocketError : NV_WSAENETUNREACH);
        }
    }
    const std::vector<Arrival> got = Drain(receiver, 4);
    ASSERT_EQ(got.size(), 4u);
    const uint16_t from[] = {first.Address().sin_port, first.Address().sin_port, second.Address().sin_port,
                             second.Address().sin_port};
    const char* expected[] = {"1a", "1b", "2a", "2b"};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i]) << i;
        EXPECT_EQ(got[i].fromPort, from[i]) << i;
    }
}

// More datagrams than one submission holds: every one is sent and reported.
TEST(DatagramBatch, ALongBatchIsSentWhole)
{
    CBoundUdp receiver;
    CBoundUdp sender;
    ASSERT_TRUE(receiver.Ok() && sender.Ok());
    const std::string text = "ping";
    std::vector<NvDatagram> batch(1500, Datagram(sender.Handle(), text, receiver.Address()));
    NvSendDatagrams(batch.data(), batch.size());
    size_t sent = 0;
    for (const NvDatagram& d : batch)
        sent += d.result == static_cast<int>(text.size()) ? 1 : 0;
    // A full socket buffer fails a datagram with 10035 rather than waiting;
    // loopback never fills this one, so all of them go.
    EXPECT_EQ(sent, batch.size());
    EXPECT_FALSE(Drain(receiver, 1).empty());
}
