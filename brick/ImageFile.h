// Brick image files: plain (every byte is image) or enciphered, with a
// 104-byte header:
//   0   27  "Encrypted program file.\r\n2" and a zero byte
//   80   4  32-bit value; a file in which it is not 0 is refused
//   92  12  three 32-bit seeds (little-endian), enciphered with the default
//           seeds; the image after the header is enciphered with these seeds,
//           the keystream running on from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kImageHeaderSize = 104;
constexpr size_t kImageMagicSize = 27;
constexpr size_t kImageRefuseOffset = 80;
constexpr size_t kImageSeedsOffset = 92;
extern const char kImageMagic[kImageMagicSize];

enum class ImageHeaderKind {
    Plain,      // the whole file is image
    Enciphered, // seeds are valid; the image starts at offset 104
    Refused,    // enciphered but not loadable: non-zero value at offset 80,
                // or the file ends inside the header
};

// Looks at the start of a file (size = bytes available, at most the header
// is read). For an enciphered header, seeds receives the deciphered seeds.
ImageHeaderKind ReadImageHeader(const uint8_t* data, size_t size, uint32_t seeds[3]);

// The enciphered file for plain image bytes with the given seeds, using the
// settings' masks and default seeds (offsets 27..91 are zero).
std::vector<uint8_t> WriteEncipheredImage(const std::vector<uint8_t>& plain, uint32_t seedA, uint32_t seedB,
                                          uint32_t seedC);
