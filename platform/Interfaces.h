// The IPv4 addresses of this computer's interfaces with their netmasks, the
// table local discovery walks to find the small subnets it pings.
#pragma once

#include <cstdint>
#include <vector>

struct NvIpAddrRow {
    uint32_t addressNet;   // network byte order, as the Windows table gives it
    uint32_t maskNet;      // network byte order
};

// Every IPv4 address of every interface, loopback included, in the order the
// system lists them; callers skip what they do not want. On Windows the rows
// of a disconnected adapter (cable out, network gone) are left out. False
// when the table cannot be read.
bool NvGetIPv4Table(std::vector<NvIpAddrRow>* rows);
