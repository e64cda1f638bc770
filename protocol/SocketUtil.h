// Small socket helpers shared by the gateway connection, the remote-access
// code and the update steps: short readiness checks, bounded waits (through
// the platform clock, so tests never really wait), IPv4 socket addresses, the
// blocking-mode switch and the close that first stops the receiving side.
#pragma once

#include "platform/Inet.h"
#include "platform/Socket.h"

#include <cstdint>

// Readable or writable right now (a 10 microsecond look; the platform layer
// cannot wait less than a millisecond, so it looks without waiting).
// False for no socket.
bool PollReadable(NvSocket s);
bool PollWritable(NvSocket s);

// Readable or writable within ms milliseconds. False for no socket.
bool WaitReadable(NvSocket s, uint32_t ms);
bool WaitWritable(NvSocket s, uint32_t ms);

// IPv4 socket address a.b.c.d:port (address and port in network byte order).
sockaddr_in MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);

// The four octets of an address in order and its port in host byte order.
struct NvAddressParts {
    uint8_t octet[4];
    uint16_t port;
};
NvAddressParts SplitAddress(const sockaddr_in& address);

bool MakeBlocking(NvSocket s);
bool MakeNonBlocking(NvSocket s);

// Shuts the receiving direction down, then closes. Nothing for no socket.
void CloseSocket(NvSocket s);
