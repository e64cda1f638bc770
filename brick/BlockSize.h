// Sizes of the firmware transfer, from the board's loader answer and image.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kUserBlockEnd = 0x40000; // code below, user and ID block above
constexpr uint32_t kNoUserBlock = 0x100000;

// Block size for a board's mtu: mtu - 50, at most 512, taken modulo 65536
// and rounded down to even (1500 -> 512, 300 -> 250, 51 -> 0, 49 -> 65534).
int BlockSizeForMtu(int mtu);
// The flash block size of a loader answer's high 16 bits (0 means 512).
int FlashBlockSizeFromField(uint16_t field);
// Where the user block starts in a flash image larger than 256 KiB: just
// after the last non-zero 32-bit word below 0x40000, rounded up to a multiple
// of the flash block size (any size), and never past 0x40000. An image whose
// first 256 KiB are all zero has no code: 0, so everything from the start to
// 0x40000 is kept on the board.
uint32_t FindUserStart(const uint8_t* image, size_t size, int flashBlockSize);
// The next block's size: a chunk never crosses userStart.
uint32_t NextChunkSize(uint32_t offset, uint32_t remaining, uint32_t block, uint32_t userStart);
// The block after a fragmentation report: half, minus 1 if that is odd.
uint32_t HalveBlockSize(uint32_t block);
