// The local discovery datagrams, shared by the main dialog's pinging, the
// socket layer's broadcast search and the simulated systems.
//
// Request, 8 bytes: int32 1, int32 0 (little-endian).
// Reply, exactly 40 bytes: int32 kind (2), IPv4 address (network order),
// uint16 gateway port (little-endian), uint8 type, uint8 subtype, then the
// system name in 28 bytes ended by a zero byte. Any other length is no reply.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int kDiscoveryRequestSize = 8;
constexpr int kDiscoveryReplySize = 40;
constexpr int32_t kDiscoveryRequestKind = 1;
constexpr int32_t kDiscoveryReplyKind = 2;
constexpr int kDiscoveryNameOffset = 12;
constexpr int kDiscoveryNameField = 28;

void MakeDiscoveryRequest(uint8_t out[kDiscoveryRequestSize]);
std::array<uint8_t, kDiscoveryRequestSize> DiscoveryRequestBytes();
// True for exactly the 8-byte request.
bool IsDiscoveryRequest(const uint8_t* data, int size);

struct DiscoveryReply {
    int32_t kind = kDiscoveryReplyKind;
    uint32_t address = 0;  // network byte order, as on the wire
    uint16_t port = 0;
    uint8_t type = 0;
    uint8_t subtype = 0;
    std::string name;  // program text (UTF-8)
};

// False unless size is exactly 40. The name ends at its zero byte or at the
// end of its field, whichever comes first; its 8-bit text becomes UTF-8.
bool ParseDiscoveryReply(const uint8_t* data, int size, DiscoveryReply* reply);

// Writes the 40 bytes of a reply; a name longer than 27 bytes in the 8-bit
// code page is cut so that the zero byte always fits.
void BuildDiscoveryReply(const DiscoveryReply& reply, uint8_t out[kDiscoveryReplySize]);
