#include "sim/Probe.h"

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "sim/DiscoveryRole.h"

#include <arpa/inet.h>
#include <endian.h>
#include <cstring>

namespace {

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
    uint32_t kind = 0;
    if (size >= 4)
        std::memcpy(&kind, data, 4);
    if (size != kDiscoveryReplySize || le32toh(kind) != 2)
        return "DATAGRAM from=" + from + " length=" + std::to_string(size);
    uint32_t address = 0;
    std::memcpy(&address, data + 4, 4);
    const unsigned port = static_cast<unsigned>(data[8]) | (static_cast<unsigned>(data[9]) << 8);
    // The name is zero-ended within its 28 bytes; a missing zero stops at 27.
    const char* name = reinterpret_cast<const char*>(data + 12);
    const std::string nameText(name, strnlen(name, kDiscoveryNameMax));
    return "REPLY from=" + from + " name=" + nameText + " address=" + Dotted(address) +
           " port=" + std::to_string(port) + " type=" + std::to_string(data[10]) +
           " subtype=" + std::to_string(data[11]);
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
    const uint8_t request[kDiscoveryRequestSize] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (uint16_t port : options.ports) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = options.targetNetworkOrder;
        if (NvSendTo(s, request, sizeof request, to) != static_cast<int>(sizeof request)) {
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
        const uint32_t spent = GetTickCountMs() - start;
        if (spent >= options.waitMs)
            break;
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
        if (line.rfind("REPLY", 0) == 0)
            ++replies;
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    }
    NvCloseSocket(s);
    return replies > 0 ? 0 : 1;
}
