// Answers of the discovery service: the first two bytes are the record's
// code (little-endian), the rest its payload, framed as the socket layer
// hands it out. Reading must stay inside the payload and fill the found
// system only when every field was there.
// NV_FUZZ_DEPS: nv_remote
#include "protocol/NVMSG.h"
#include "remote/DiscoveryServiceClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 100000)
        return 0;
    const auto payload = static_cast<uint32_t>(size - 2);
    std::vector<uint8_t> image(CNVMSG::kHeaderSize + payload);
    image[2] = data[0];
    image[3] = data[1];
    for (int i = 0; i < 4; ++i)
        image[4 + i] = static_cast<uint8_t>(payload >> (8 * i));
    for (size_t i = 0; i < payload; ++i)
        image[CNVMSG::kHeaderSize + i] = data[2 + i];

    CNVMSG record(image.data());
    CDiscoveryAnswer answer;
    std::string error;
    const bool found = ReadDiscoveryAnswer(record, &answer, &error);
    // Text is held as UTF-8: each byte of the wire's code page becomes at
    // most three.
    if (found && (!error.empty() || answer.address.size() > 3 * static_cast<size_t>(payload)))
        std::abort();
    if (!found && error.empty() && record.GetCode() != 18000)
        std::abort();
    return 0;
}
