// Fuzzes the image-file header reader: any start of a file, of any length.
// An enciphered header must give seeds that write back to the same header.
// NV_FUZZ_DEPS: nv_brick
#include "brick/FirmwareKeystream.h"
#include "brick/ImageFile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t seeds[3] = {};
    const ImageHeaderKind kind = ReadImageHeader(data, size, seeds);
    if (size < kImageMagicSize)
        Check(kind == ImageHeaderKind::Plain);
    if (kind != ImageHeaderKind::Enciphered)
        return 0;
    Check(size >= kImageHeaderSize);

    // The rest deciphers to an image that enciphers back to the same bytes.
    std::vector<uint8_t> image(data + kImageHeaderSize, data + size);
    CFirmwareKeystream keystream;
    keystream.Seed(seeds[0], seeds[1], seeds[2]);
    keystream.Apply(image.data(), image.size());
    const std::vector<uint8_t> file = WriteEncipheredImage(image, seeds[0], seeds[1], seeds[2]);
    Check(file.size() == size);
    Check(std::memcmp(file.data(), data, kImageMagicSize) == 0);
    Check(std::memcmp(file.data() + kImageSeedsOffset, data + kImageSeedsOffset, size - kImageSeedsOffset) == 0);
    return 0;
}
