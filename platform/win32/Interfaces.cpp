/*
 * Turns the system's IPv4 address table into NvIpAddrRow entries of address and mask, both kept in
 * the network byte order the table gives. NvGetIPv4Table fetches the table, and NvAddressRowsOf
 * filters and copies it.
 */
#include "platform/Interfaces.h"

#include "platform/win32/AddressTable.h"

void NvAddressRowsOf(const MIB_IPADDRTABLE& table, std::vector<NvIpAddrRow>* rows)
{
    rows->clear();
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        const MIB_IPADDRROW& entry = table.table[i];
        // Disconnected and deleted addresses are dropped.
        if (entry.wType & (MIB_IPADDR_DISCONNECTED | MIB_IPADDR_DELETED))
            continue;
        NvIpAddrRow row{};
        row.addressNet = entry.dwAddr;
        row.maskNet = entry.dwMask;
        rows->push_back(row);
    }
}

bool NvGetIPv4Table(std::vector<NvIpAddrRow>* rows)
{
    rows->clear();
    // The table can grow between asking for its size and reading it.
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    DWORD r = ERROR_INSUFFICIENT_BUFFER;
    // The first try uses a bare table header. Each too-small call writes the needed size, and the
    // next attempt resizes to it; after four short tries the call fails.
    for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size > 0 ? size : sizeof(MIB_IPADDRTABLE));
        size = static_cast<ULONG>(buffer.size());
        r = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data()), &size, FALSE);
    }
    if (r != NO_ERROR)
        return false;
    NvAddressRowsOf(*reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data()), rows);
    return true;
}
