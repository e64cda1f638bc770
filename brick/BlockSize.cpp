#include "brick/BlockSize.h"

int BlockSizeForMtu(int mtu)
{
    int block = mtu - 50;
    if (block > 512)
        block = 512;
    // A small mtu wraps to a large block, as the 16-bit field always did.
    const uint32_t wrapped = static_cast<uint32_t>(block) & 0xFFFFu;
    return static_cast<int>(wrapped & ~1u);
}

int FlashBlockSizeFromField(uint16_t field)
{
    return field == 0 ? 512 : field;
}

uint32_t FindUserStart(const uint8_t* image, size_t size, int flashBlockSize)
{
    if (size < kUserBlockEnd)
        return kNoUserBlock;
    uint32_t codeEnd = 0;
    for (uint32_t word = kUserBlockEnd - 4;; word -= 4) {
        if (image[word] | image[word + 1] | image[word + 2] | image[word + 3]) {
            codeEnd = word + 4;
            break;
        }
        if (word == 0)
            break;
    }
    const uint32_t unit = flashBlockSize > 0 ? static_cast<uint32_t>(flashBlockSize) : 1u;
    // By division: a board may report any block size, not only a power of two.
    const uint32_t rounded = (codeEnd + unit - 1) / unit * unit;
    // A size that does not divide 256 KiB can round past it; the user and ID
    // blocks lie below, so such a board has none to keep.
    return rounded < kUserBlockEnd ? rounded : kUserBlockEnd;
}

uint32_t NextChunkSize(uint32_t offset, uint32_t remaining, uint32_t block, uint32_t userStart)
{
    uint32_t chunk = remaining < block ? remaining : block;
    if (offset < userStart && userStart - offset < chunk)
        chunk = userStart - offset;
    return chunk;
}

uint32_t HalveBlockSize(uint32_t block)
{
    block /= 2;
    if (block & 1u)
        block -= 1;
    return block;
}
