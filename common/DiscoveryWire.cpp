/*
 * Encodes and decodes the discovery request and reply datagrams at fixed byte offsets, with
 * StoreLe32 and LoadLe32 for little-endian words and the code-page conversion for the system name.
 * IsDiscoveryRequest accepts only the 8 bytes that MakeDiscoveryRequest writes. The reply's
 * address is copied byte for byte in both directions, so it stays in network order.
 */
#include "common/DiscoveryWire.h"

#include "common/CodePage.h"

#include <algorithm>
#include <cstring>

namespace {

void StoreLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // Byte i takes bits 8i to 8i+7, so the value 1 is written as 01 00 00 00.
        at[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

uint32_t LoadLe32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

void MakeDiscoveryRequest(uint8_t out[kDiscoveryRequestSize])
{
    StoreLe32(out, static_cast<uint32_t>(kDiscoveryRequestKind));
    StoreLe32(out + 4, 0);
}

std::array<uint8_t, kDiscoveryRequestSize> DiscoveryRequestBytes()
{
    std::array<uint8_t, kDiscoveryRequestSize> request{};
    MakeDiscoveryRequest(request.data());
    return request;
}

bool IsDiscoveryRequest(const uint8_t* data, int size)
{
    return data != nullptr && size == kDiscoveryRequestSize &&
           LoadLe32(data) == static_cast<uint32_t>(kDiscoveryRequestKind) && LoadLe32(data + 4) == 0;
}

bool ParseDiscoveryReply(const uint8_t* data, int size, DiscoveryReply* reply)
{
    if (data == nullptr || size != kDiscoveryReplySize) {
        return false;
    }
    reply->kind = static_cast<int32_t>(LoadLe32(data));
    // A raw copy with no byte swap keeps the address in the order it had on the wire.
    std::memcpy(&reply->address, data + 4, 4);
    // The port is little-endian on the wire: bytes 0x90 then 0x1F give 0x1F90, which is 8080.
    reply->port = static_cast<uint16_t>(data[8] | (data[9] << 8));
    reply->type = data[10];
    reply->subtype = data[11];
    const uint8_t* name = data + kDiscoveryNameOffset;
    // With no zero byte in the field, the name takes all 28 bytes.
    const uint8_t* end = std::find(name, name + kDiscoveryNameField, uint8_t{0});
    reply->name = FromCodePage(name, static_cast<size_t>(end - name));
    return true;
}

void BuildDiscoveryReply(const DiscoveryReply& reply, uint8_t out[kDiscoveryReplySize])
{
    // Zeroing first pads the unused name bytes. At most 27 name bytes are copied, so the field
    // always ends with a zero byte.
    std::memset(out, 0, kDiscoveryReplySize);
    StoreLe32(out, static_cast<uint32_t>(reply.kind));
    std::memcpy(out + 4, &reply.address, 4);
    out[8] = static_cast<uint8_t>(reply.port & 0xFF);
    out[9] = static_cast<uint8_t>(reply.port >> 8);
    out[10] = reply.type;
    out[11] = reply.subtype;
    const std::string name = ToCodePage(reply.name);
    const size_t length = std::min(name.size(), static_cast<size_t>(kDiscoveryNameField - 1));
    std::memcpy(out + kDiscoveryNameOffset, name.data(), length);
}
