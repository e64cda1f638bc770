/*
 * Recognises and builds enciphered brick image files. The reader checks the magic and the refusal
 * value, then deciphers the stored seeds with a keystream at its default seeds. The writer
 * enciphers the seeds the same way, then reseeds that keystream with the file's seeds before
 * enciphering the image. A caller that deciphers the image must therefore seed its own keystream
 * with the returned seeds.
 */
#include "brick/ImageFile.h"

#include "brick/FirmwareKeystream.h"

#include <cstring>

const char kImageMagic[kImageMagicSize] = "Encrypted program file.\r\n2";

namespace {

uint32_t ReadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

ImageHeaderKind ReadImageHeader(const uint8_t* data, size_t size, uint32_t seeds[3])
{
    // The magic includes its terminating zero byte.
    if (size < kImageMagicSize || std::memcmp(data, kImageMagic, kImageMagicSize) != 0)
        return ImageHeaderKind::Plain;
    // Sent as plain, a cut header would put the header's text into flash.
    if (size < kImageHeaderSize)
        return ImageHeaderKind::Refused;
    // The value is read little-endian, so a non-zero byte anywhere in offsets 80..83 refuses the
    // file.
    if (ReadLe32(data + kImageRefuseOffset) != 0)
        return ImageHeaderKind::Refused;
    uint8_t seedBytes[12];
    // The seeds are deciphered in a local copy, leaving the caller's buffer unchanged.
    std::memcpy(seedBytes, data + kImageSeedsOffset, sizeof seedBytes);
    CFirmwareKeystream keystream;
    keystream.Apply(seedBytes, sizeof seedBytes);
    for (int i = 0; i < 3; ++i)
        seeds[i] = ReadLe32(seedBytes + 4 * i);
    return ImageHeaderKind::Enciphered;
}

std::vector<uint8_t> WriteEncipheredImage(const std::vector<uint8_t>& plain, uint32_t seedA, uint32_t seedB,
                                          uint32_t seedC)
{
    // The zero fill leaves the refusal value at offset 80 at 0, so ReadImageHeader accepts the
    // result.
    std::vector<uint8_t> file(kImageHeaderSize + plain.size(), 0);
    std::memcpy(file.data(), kImageMagic, kImageMagicSize);
    WriteLe32(&file[kImageSeedsOffset], seedA);
    WriteLe32(&file[kImageSeedsOffset + 4], seedB);
    WriteLe32(&file[kImageSeedsOffset + 8], seedC);
    CFirmwareKeystream keystream;
    keystream.Apply(&file[kImageSeedsOffset], 12);
    // The seeds are applied only after the header is done. A seed of 0 selects that register's
    // default, so zero seeds encipher the image with the default stream.
    keystream.Seed(seedA, seedB, seedC);
    // An empty image gives a header-only file of 104 bytes.
    if (!plain.empty()) {
        std::memcpy(&file[kImageHeaderSize], plain.data(), plain.size());
        keystream.Apply(&file[kImageHeaderSize], plain.size());
    }
    return file;
}
