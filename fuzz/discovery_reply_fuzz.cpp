// Fuzzes the main dialog's reading of a discovery reply: a system entry made
// from any datagram, and the reply parser it rests on.
#include "common/DiscoveryWire.h"
#include "common/SystemEntry.h"

#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int length = size > 4096 ? 4096 : static_cast<int>(size);
    constexpr uint32_t kSender = 0x0A01A8C0u;  // 192.168.1.10, network order
    const CSystemEntry entry(data, length, kSender);
    Check(entry.address == kSender);
    Check(entry.brickKind == 0);
    DiscoveryReply reply;
    const bool parsed = ParseDiscoveryReply(data, length, &reply);
    Check(parsed == (length == kDiscoveryReplySize));
    if (!parsed) {
        Check(entry.name.empty() && entry.port == 0 && entry.type == 0);
        return 0;
    }
    // Up to 28 bytes of the 8-bit code page, each at most 3 bytes of UTF-8.
    Check(entry.name.size() <= 28u * 3u);
    Check(entry.name == reply.name && entry.port == reply.port && entry.type == reply.type &&
          entry.subtype == reply.subtype);
    SystemTypeName(entry.type, entry.subtype);
    uint8_t rebuilt[kDiscoveryReplySize];
    BuildDiscoveryReply(reply, rebuilt);
    DiscoveryReply again;
    // A name that fills its whole field is cut by one to keep its zero byte.
    Check(ParseDiscoveryReply(rebuilt, kDiscoveryReplySize, &again) && reply.name.rfind(again.name, 0) == 0);
    return 0;
}
