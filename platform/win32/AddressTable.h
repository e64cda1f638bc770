// Windows' IPv4 address table as the platform's rows (platform/Interfaces.h).
#pragma once

#include "platform/Interfaces.h"
#include "platform/win32/Text.h"

#include <iphlpapi.h>
#include <vector>

// The rows of table, in its order, but for those of an adapter whose cable
// is out or whose network is gone (MIB_IPADDR_DISCONNECTED: the row stays,
// often as 0.0.0.0) and of addresses being removed (MIB_IPADDR_DELETED):
// nobody can be reached through them.
void NvAddressRowsOf(const MIB_IPADDRTABLE& table, std::vector<NvIpAddrRow>* rows);
