// The firmware keystream against a second, deliberately plain implementation
// written bit by bit from the description of the image-file format, and the
// enciphered image file read back by the header reader.
#include "brick/FirmwareKeystream.h"
#include "brick/ImageFile.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The settings' defaults; they must match the tool that enciphers files.
constexpr uint32_t kMask[3] = {0x80000057u, 0x80000062u, 0x8000006Bu};
// Used in place of a seed of 0, register by register, as the constructor below does.
constexpr uint32_t kDefaultSeed[3] = {0x12345678u, 0x9ABCDEF1u, 0x0F1E2D3Cu};

// Three registers; fill = top 1, 2 and 4 bits; clear = complement of fill.
struct ReferenceStream {
    uint32_t a, b, c;

    ReferenceStream(uint32_t sa, uint32_t sb, uint32_t sc)
        : a(sa ? sa : kDefaultSeed[0]), b(sb ? sb : kDefaultSeed[1]), c(sc ? sc : kDefaultSeed[2])
    {
    }

    // Eight steps per byte: A steps every time, and its low bit before the step picks whether B or
    // C steps. A stepping register with low bit 1 is XORed with its mask, shifted right and given
    // its fill bits; otherwise it is shifted with those bits cleared. outB and outC start at the
    // current low bits.
    uint8_t Byte()
    {
        const uint32_t fillA = 0x80000000u, fillB = 0xC0000000u, fillC = 0xF0000000u;
        int outB = b & 1;
        int outC = c & 1;
        int byte = 0;
        for (int i = 0; i < 8; ++i) {
            if (a & 1) {
                a = ((a ^ kMask[0]) >> 1) | fillA;
                if (b & 1) {
                    b = ((b ^ kMask[1]) >> 1) | fillB;
                    outB = 1;
                } else {
                    b = (b >> 1) & ~fillB;
                    outB = 0;
                }
            } else {
                a = (a >> 1) & ~fillA;
                if (c & 1) {
                    c = ((c ^ kMask[2]) >> 1) | fillC;
                    outC = 1;
                } else {
                    c = (c >> 1) & ~fillC;
                    outC = 0;
                }
            }
            // The output bit is B's latest bit XOR C's, the unstepped one keeping its last value;
            // bits enter from the right, so the first step's bit ends as bit 7.
            byte = byte * 2 + (outB ^ outC);
        }
        return static_cast<uint8_t>(byte);
    }
};

// 4096 bytes per seed set, including all defaults and one register left at its default.
TEST(FirmwareKeystream, MatchesTheReferenceForDefaultAndGivenSeeds)
{
    struct Case {
        uint32_t a, b, c;
    };
    const Case cases[] = {
        {0, 0, 0},                               // the settings' default seeds
        {1, 2, 3},
        {0xFFFFFFFFu, 0x80000000u, 0x00000001u},
        {0xDEADBEEFu, 0, 0x13579BDFu},           // 0 keeps B's default
    };
    for (const Case& c : cases) {
        CFirmwareKeystream stream;
        stream.Seed(c.a, c.b, c.c);
        ReferenceStream reference(c.a, c.b, c.c);
        for (int i = 0; i < 4096; ++i) {
            ASSERT_EQ(stream.NextByte(), reference.Byte()) << "seeds " << c.a << "," << c.b << "," << c.c
                                                           << " byte " << i;
        }
    }
}

// The keystream is XORed in, so reseeding and applying again restores the bytes; EXPECT_NE proves
// the first pass changed them.
TEST(FirmwareKeystream, ApplyTwiceGivesTheBytesBack)
{
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> original = data;
    CFirmwareKeystream stream;
    stream.Seed(5, 6, 7);
    stream.Apply(data.data(), data.size());
    EXPECT_NE(data, original);
    stream.Seed(5, 6, 7);
    stream.Apply(data.data(), data.size());
    EXPECT_EQ(data, original);
}

TEST(ImageFile, EncipheredFileGivesItsSeedsAndImageBack)
{
    std::vector<uint8_t> plain(1000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i ^ 0x5A);
    const std::vector<uint8_t> file = WriteEncipheredImage(plain, 0x11111111u, 0x22222222u, 0x33333333u);
    ASSERT_EQ(file.size(), kImageHeaderSize + plain.size());
    // The first 27 bytes are the magic text, including its zero byte.
    EXPECT_EQ(std::memcmp(file.data(), "Encrypted program file.\r\n2\0", 27), 0);

    uint32_t seeds[3] = {};
    ASSERT_EQ(ReadImageHeader(file.data(), file.size(), seeds), ImageHeaderKind::Enciphered);
    EXPECT_EQ(seeds[0], 0x11111111u);
    EXPECT_EQ(seeds[1], 0x22222222u);
    EXPECT_EQ(seeds[2], 0x33333333u);

    // The image is the reference keystream of those seeds over the plain bytes.
    ReferenceStream reference(seeds[0], seeds[1], seeds[2]);
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(file[kImageHeaderSize + i] ^ reference.Byte(), plain[i]) << i;
}

// Only a file starting with the full magic is judged enciphered or refused: cut inside the header
// or ending right after the magic gives refused, while a shorter file or a different text gives
// plain.
TEST(ImageFile, HeaderKinds)
{
    const std::vector<uint8_t> good = WriteEncipheredImage({1, 2, 3}, 0, 0, 0);
    std::vector<uint8_t> refused = good;
    refused[80] = 1;
    const std::vector<uint8_t> cut(good.begin(), good.begin() + 60);
    const std::vector<uint8_t> magicOnly(good.begin(), good.begin() + 27);
    std::vector<uint8_t> noZero = good;
    // Byte 26 is the zero that ends the magic, so the magic no longer matches.
    noZero[26] = '3';  // "...\r\n3": another text, so a plain image
    const std::vector<uint8_t> shortPlain = {'E', 'n', 'c'};

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        ImageHeaderKind expected;
    };
    const Case cases[] = {
        {"enciphered", &good, ImageHeaderKind::Enciphered},
        {"value 1 at offset 80", &refused, ImageHeaderKind::Refused},
        {"file ends inside the header", &cut, ImageHeaderKind::Refused},
        {"file is the magic alone", &magicOnly, ImageHeaderKind::Refused},
        {"other text", &noZero, ImageHeaderKind::Plain},
        {"shorter than the magic", &shortPlain, ImageHeaderKind::Plain},
    };
    for (const Case& c : cases) {
        uint32_t seeds[3] = {};
        EXPECT_EQ(ReadImageHeader(c.bytes->data(), c.bytes->size(), seeds), c.expected) << c.name;
    }
}

}  // namespace
