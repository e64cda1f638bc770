/*
 * Turns the interface address table into the host-order addresses discovery pings, one per address
 * of each small subnet, and caps the ping sockets so a reserve of descriptors stays free.
 */
#include "app/PingTargets.h"

#include "platform/Inet.h"
#include "platform/Interfaces.h"

#include <algorithm>

namespace {
constexpr uint32_t kLargestPingedSpan = 512;   // broadcast - network must stay below this
}

bool SubnetPingRange(uint32_t addressHostOrder, uint32_t maskHostOrder, uint32_t* first, uint32_t* last)
{
    const uint32_t network = addressHostOrder & maskHostOrder;
    const uint32_t broadcast = ~maskHostOrder | network;
    if (broadcast - network >= kLargestPingedSpan)
        return false;
    *first = network;
    *last = broadcast;
    return true;
}

std::vector<uint32_t> PingTargetsFromTable(const std::vector<NvIpAddrRow>& table)
{
    std::vector<uint32_t> targets;
    for (const NvIpAddrRow& row : table) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (!SubnetPingRange(ntohl(row.addressNet), ntohl(row.maskNet), &first, &last))
            continue;
        // The span is below 512, so counting from first cannot wrap.
        for (uint32_t n = 0; n <= last - first; ++n)
            targets.push_back(first + n);
    }
    return targets;
}

size_t PingSocketBudget(size_t wanted, uint32_t limit, uint32_t openNow)
{
    // A limit below openNow counts as nothing free rather than wrapping; limit 1024 with 20 open
    // allows 748 sockets.
    const uint64_t free = limit > openNow ? uint64_t{limit} - openNow : 0;
    if (free <= kReservedDescriptors)
        return 0;
    return static_cast<size_t>(std::min<uint64_t>(wanted, free - kReservedDescriptors));
}
