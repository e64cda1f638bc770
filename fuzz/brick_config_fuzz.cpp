// Fuzzes the configuration finder's reply reader with a run of datagrams.
// Input: records of [length byte][length bytes] (a length byte of 100 or
// more counts as 100 + its excess, so records of 100 bytes are common).
// NV_FUZZ_DEPS: nv_brick
#include "brick/BrickFinder.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBrickFinder finder(htonl(INADDR_LOOPBACK));
    size_t pos = 0;
    int records = 0;
    while (pos < size) {
        const size_t wanted = data[pos] >= 100 ? 100u + (data[pos] - 100u) % 3u : data[pos];
        const size_t length = std::min(wanted, size - pos - 1);
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[length > 0 ? length : 1]);
        if (length > 0)
            std::memcpy(datagram.get(), data + pos + 1, length);
        finder.TakeReply(datagram.get(), length);
        records += length == kBrickConfigSize;
        pos += 1 + length;
    }
    Check(finder.GetCount() <= records);
    for (int i = 0; i < finder.GetCount(); ++i) {
        const BrickConfig& config = finder.GetEntry(i)->config;
        Check(FormatMac(config).size() == 17);
        Check(finder.FindConfigForAddress(htonl(BrickConfigAddressNumber(config))) != nullptr);
        for (int j = 0; j < i; ++j)
            Check(std::memcmp(finder.GetEntry(j)->config.bytes + 16, config.bytes + 16, 6) != 0);
    }
    return 0;
}
