/*
 * Sends the discovery request once to each configured port at the target address over one
 * broadcast-enabled UDP socket, then prints one line per datagram that arrives until the wait runs
 * out. The wait is measured from a single start tick, so each poll waits only for what remains of
 * it. Replies are counted by the prefix of the line DescribeDatagram builds, and that count picks
 * the exit code.
 */
#include "sim/Probe.h"

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "common/DiscoveryWire.h"
#include "sim/DiscoveryRole.h"

#include <arpa/inet.h>

namespace {

// Formats an address given in network byte order as dotted text; the buffer starts zeroed, so a
// failed conversion gives an empty string.
std::string Dotted(uint32_t addressNetworkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addressNetworkOrder;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

std::string DescribeDatagram(const uint8_t* data, size_t size, uint32_t fromNetworkOrder, uint16_t fromPort)
{
    const std::string from = Dotted(fromNetworkOrder) + ":" + std::to_string(fromPort);
    DiscoveryReply reply;
    // A datagram longer than a reply, one that does not parse, or a reply of another kind is
    // reported only by its length.
    if (size > static_cast<size_t>(kDiscoveryReplySize) ||
        !ParseDiscoveryReply(data, static_cast<int>(size), &reply) || reply.kind != kDiscoveryReplyKind)
        return "DATAGRAM from=" + from + " length=" + std::to_string(size);
    return "REPLY from=" + from + " name=" + reply.name + " address=" + Dotted(reply.address) +
           " port=" + std::to_string(reply.port) + " type=" + std::to_string(reply.type) +
           " subtype=" + std::to_string(reply.subtype);
}

int RunProbe(const CProbeOptions& options, std::FILE* out, std::FILE* err)
{
    NvSocket s = NvCreateUdpSocket();
    if (s == kNoSocket || !NvSetBroadcast(s, true)) {
        std::fprintf(err, "nvsim probe: cannot make a broadcast socket\n");
        if (s != kNoSocket)
            NvCloseSocket(s);
        return 2;
    }
    const auto request = DiscoveryRequestBytes();
    for (uint16_t port : options.ports) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = options.targetNetworkOrder;
        // A short or failed send to any port ends the probe with exit code 2; ports earlier in the
        // list have already been sent the request.
        if (NvSendTo(s, request.data(), kDiscoveryRequestSize, to) != kDiscoveryRequestSize) {
            std::fprintf(err, "nvsim probe: cannot send to %s:%u (error %d%s)\n",
                         Dotted(options.targetNetworkOrder).c_str(), static_cast<unsigned>(port),
                         NvLastSocketError(),
                         NvInHostNetwork() ? "; outside the lab only loopback is allowed" : "");
            NvCloseSocket(s);
            return 2;
        }
    }
    int replies = 0;
    const uint32_t start = GetTickCountMs();
    for (;;) {
        // Unsigned subtraction keeps the elapsed time right across a tick wraparound: start
        // 4294967000 and now 200 give 496.
        const uint32_t spent = GetTickCountMs() - start;
        if (spent >= options.waitMs)
            break;
        // Waits only for the rest of the window; any result but 1 ends collection.
        if (NvWaitReadable(s, options.waitMs - spent) != 1)
            break;
        uint8_t buffer[256];
        sockaddr_in from{};
        const int n = NvRecvFrom(s, buffer, sizeof buffer, &from);
        if (n < 0)
            break;
        // n may exceed the buffer (the true length of a longer datagram);
        // only the first 40 bytes are ever looked at.
        const std::string line =
            DescribeDatagram(buffer, static_cast<size_t>(n), from.sin_addr.s_addr, ntohs(from.sin_port));
        // Only lines that DescribeDatagram formatted as replies count towards the exit code.
        if (line.rfind("REPLY", 0) == 0)
            ++replies;
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    }
    NvCloseSocket(s);
    return replies > 0 ? 0 : 1;
}
