// Which addresses local discovery pings: every address of each small subnet
// the computer is attached to, network and broadcast addresses included.
// A subnet of 512 addresses or more (the loopback network among them) is not
// pinged at all, because one socket per address would not scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct NvIpAddrRow;

// For one interface row in host byte order: the first and last address to
// ping, or false when the subnet is too large.
bool SubnetPingRange(uint32_t addressHostOrder, uint32_t maskHostOrder, uint32_t* first, uint32_t* last);

// Every address to ping for the rows of the address table (network byte
// order, as the table gives them), in table order, as host-order numbers.
std::vector<uint32_t> PingTargetsFromTable(const std::vector<NvIpAddrRow>& table);

// Descriptors that ping sockets never take: the session, files, the window
// system and the libraries need them, and a program out of descriptors fails
// in places that cannot say why.
constexpr uint32_t kReservedDescriptors = 256;

// How many of wanted ping sockets to make when limit descriptors are allowed
// and openNow are in use: all of them, or as many as leave
// kReservedDescriptors free.
size_t PingSocketBudget(size_t wanted, uint32_t limit, uint32_t openNow);

