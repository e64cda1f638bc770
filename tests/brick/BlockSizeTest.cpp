// Block sizes from the loader answer, the user-block scan and the chunking
// rules of the firmware transfer.
#include "brick/BlockSize.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BlockSize, FromMtu)
{
    const struct {
        int mtu;
        int block;
    } cases[] = {
        {1500, 512}, {562, 512}, {561, 510}, {300, 250}, {301, 250}, {52, 2}, {51, 0}, {50, 0},
        {49, 65534}, {0, 65486}, {65535, 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlockSizeForMtu(c.mtu), c.block) << "mtu " << c.mtu;
}

TEST(BlockSize, FlashBlockSizeZeroMeans512)
{
    EXPECT_EQ(FlashBlockSizeFromField(0), 512);
    EXPECT_EQ(FlashBlockSizeFromField(4096), 4096);
}

TEST(BlockSize, UserStartIsTheCodeEndRoundedToTheFlashBlock)
{
    const struct {
        const char* name;
        long lastNonZeroWord;  // -1: the first 256 KiB are all zero
        int flashBlock;
        uint32_t userStart;
    } cases[] = {
        {"code ends at 0x2A3F4", 0x2A3F0, 4096, 0x2B000},
        {"code ends on a block edge", 0x2AFFC, 4096, 0x2B000},
        {"only the first word", 0, 512, 512},
        {"code fills the whole 256 KiB", 0x3FFFC, 4096, 0x40000},
        {"no code at all", -1, 4096, 0},
        // Powers of two and other sizes: a multiple of the block size.
        {"512-byte blocks", 0x2A3F0, 512, 0x2A400},
        {"32 KiB blocks", 0x2A3F0, 32768, 0x30000},
        {"3000-byte blocks", 0x2A3F0, 3000, 58 * 3000},
        {"65535-byte blocks", 0x2A3F0, 65535, 3 * 65535},
        {"65535-byte blocks, code past 0x2FFFD", 0x30010, 65535, 4 * 65535},
        // A size that does not divide 256 KiB must not round past it.
        {"65535-byte blocks, code fills the whole 256 KiB", 0x3FFFC, 65535, 0x40000},
        {"3000-byte blocks, code ends in the last one", 0x3FFEC, 3000, 0x40000},
        {"32 KiB blocks, code fills the whole 256 KiB", 0x3FFFC, 32768, 0x40000},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image(0x40001, 0);
        image[0x40000] = 0xFF;  // beyond the scan: never looked at
        if (c.lastNonZeroWord >= 0)
            image[static_cast<size_t>(c.lastNonZeroWord) + 3] = 1;
        EXPECT_EQ(FindUserStart(image.data(), image.size(), c.flashBlock), c.userStart) << c.name;
    }
}

TEST(BlockSize, ChunkNeverCrossesUserStart)
{
    EXPECT_EQ(NextChunkSize(0x2AF00, 0x20000, 512, 0x2B000), 0x100u);
    EXPECT_EQ(NextChunkSize(0x2AE00, 0x20000, 512, 0x2B000), 512u);
    EXPECT_EQ(NextChunkSize(0x40000, 100, 512, 0x2B000), 100u);
}

TEST(BlockSize, HalvingKeepsBlocksEven)
{
    const struct {
        uint32_t before, after;
    } cases[] = {{512, 256}, {250, 124}, {6, 2}, {2, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HalveBlockSize(c.before), c.after) << c.before;
}

}  // namespace
