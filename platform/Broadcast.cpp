// A broadcast that reaches every network this computer is on. A datagram to
// 255.255.255.255 leaves by one interface only, the one the routes pick for
// it (the default route's): a technician on the site's switch by cable while
// Wi-Fi or a VPN holds the default route would never reach the bricks. So the
// same datagram also goes to the directed broadcast of each network.
#include "platform/Inet.h"
#include "platform/Interfaces.h"
#include "platform/Socket.h"

#include <algorithm>

std::vector<uint32_t> NvDirectedBroadcastsOf(const std::vector<NvIpAddrRow>& rows)
{
    std::vector<uint32_t> targets;
    for (const NvIpAddrRow& row : rows) {
        const uint32_t address = ntohl(row.addressNet);
        const uint32_t mask = ntohl(row.maskNet);
        if (address == 0 || (address >> 24) == 127)
            continue;
        // A /31 or /32 has no broadcast address; a mask of 0 would name the
        // limited broadcast itself.
        if (mask == 0 || (~mask) < 3)
            continue;
        const uint32_t directed = htonl(address | ~mask);
        if (std::find(targets.begin(), targets.end(), directed) == targets.end())
            targets.push_back(directed);
    }
    return targets;
}

std::vector<uint32_t> NvDirectedBroadcasts()
{
    std::vector<NvIpAddrRow> rows;
    if (!NvGetIPv4Table(&rows))
        return {};
    return NvDirectedBroadcastsOf(rows);
}

int NvSendBroadcast(NvSocket s, const void* data, int size, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    int result = NvSendTo(s, data, size, to);
    const int error = result < 0 ? NvLastSocketError() : 0;
    // Without a default route the limited broadcast has no way out at all,
    // while each directed one still reaches its network: the send counts as
    // done when any of them went out whole.
    for (uint32_t directed : NvDirectedBroadcasts()) {
        to.sin_addr.s_addr = directed;
        const int sent = NvSendTo(s, data, size, to);
        if (result != size && sent == size)
            result = sent;
    }
    if (result < 0)
        NvSetLastSocketError(error);
    return result;
}
