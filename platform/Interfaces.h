// The IPv4 addresses of this computer's interfaces with their netmasks, the
// table local discovery walks to find the small subnets it pings, and the
// directed broadcast addresses that reach every network the computer is on.
#pragma once

#include <cstdint>
#include <vector>

struct NvIpAddrRow {
    uint32_t addressNet;   // network byte order, as the Windows table gives it
    uint32_t maskNet;      // network byte order
};

// Every IPv4 address of every interface that is up, loopback included, in
// the order the system lists them; callers skip what they do not want. On
// Windows the rows of a disconnected adapter (cable out, network gone) are
// left out. False when the table cannot be read.
bool NvGetIPv4Table(std::vector<NvIpAddrRow>* rows);

// The directed broadcast address (network byte order) of every network in
// rows, each once, in the order of the rows: not for loopback or unset
// addresses, nor for networks of one or two addresses (/31, /32), which have
// none.
std::vector<uint32_t> NvDirectedBroadcastsOf(const std::vector<NvIpAddrRow>& rows);
// The same for this computer's interfaces now (empty when the table cannot
// be read).
std::vector<uint32_t> NvDirectedBroadcasts();
