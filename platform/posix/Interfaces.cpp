#include "platform/Interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

bool NvGetIPv4Table(std::vector<NvIpAddrRow>* rows)
{
    rows->clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    for (const ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET)
            continue;
        // An interface that is down has its address but reaches nobody.
        if (!(p->ifa_flags & IFF_UP))
            continue;
        NvIpAddrRow row{};
        row.addressNet = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
        // A point-to-point link may come without a mask: it is a single host.
        row.maskNet = (p->ifa_netmask && p->ifa_netmask->sa_family == AF_INET)
            ? reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr
            : 0xFFFFFFFFu;
        rows->push_back(row);
    }
    ::freeifaddrs(list);
    return true;
}
