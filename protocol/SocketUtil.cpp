/*
 * Thin wrappers over the platform socket layer. Each check and mode switch returns false for
 * kNoSocket without calling the platform, and a readiness test counts only a platform result of
 * exactly 1, so a timeout and an error both read as false.
 */
#include "protocol/SocketUtil.h"

#include "platform/Inet.h"

#include <cstring>

bool PollReadable(NvSocket s)
{
    return s != kNoSocket && NvWaitReadable(s, 0) == 1;
}

bool PollWritable(NvSocket s)
{
    return s != kNoSocket && NvWaitWritable(s, 0) == 1;
}

bool WaitReadable(NvSocket s, uint32_t ms)
{
    return s != kNoSocket && NvWaitReadable(s, ms) == 1;
}

bool WaitWritable(NvSocket s, uint32_t ms)
{
    return s != kNoSocket && NvWaitWritable(s, ms) == 1;
}

sockaddr_in MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const uint8_t octets[4] = {a, b, c, d};
    // A byte copy leaves a as the first byte in memory, which is network order on any host.
    std::memcpy(&address.sin_addr.s_addr, octets, sizeof octets);
    return address;
}

NvAddressParts SplitAddress(const sockaddr_in& address)
{
    NvAddressParts parts{};
    std::memcpy(parts.octet, &address.sin_addr.s_addr, sizeof parts.octet);
    parts.port = ntohs(address.sin_port);
    return parts;
}

bool MakeBlocking(NvSocket s)
{
    return s != kNoSocket && NvSetBlocking(s, true);
}

bool MakeNonBlocking(NvSocket s)
{
    return s != kNoSocket && NvSetBlocking(s, false);
}

void CloseSocket(NvSocket s)
{
    if (s == kNoSocket)
        return;
    NvShutdownReceive(s);
    NvCloseSocket(s);
}
