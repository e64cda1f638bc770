// Contents of "Serversoft.dat": only the first 31 bytes count, the address
// text comes from before the last colon among them, and a usable file always
// names a port other than 0.
// NV_FUZZ_DEPS: nv_remote
#include "remote/DiscoveryServiceSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string address;
    uint16_t port = 0;
    const bool usable = ParseServerFileBytes(reinterpret_cast<const char*>(data), size, &address, &port);
    if (address.size() >= kServerFileReadLimit)
        std::abort();
    if (usable && port == 0)
        std::abort();
    return 0;
}
