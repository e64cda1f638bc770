// "nvsim encipher" checked against a keystream written here bit by bit from
// the file format's description, independent of the product's class.
#include "platform/Settings.h"
#include "sim/BrickEncipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

// Three 32-bit registers; A decides per bit whether B or C steps; the bit is
// B's last output XOR C's; eight bits make a byte, the first one the highest.
class ReferenceKeystream {
public:
    // Masks and default seeds come from the Firmware section of the settings, and Seed(0, 0, 0)
    // then loads all three defaults.
    ReferenceKeystream()
    {
        const char* masks[3] = {"MaskA", "MaskB", "MaskC"};
        const char* seeds[3] = {"SeedA", "SeedB", "SeedC"};
        for (int i = 0; i < 3; ++i) {
            m_mask[i] = NvGetSettingUInt("Firmware", masks[i]);
            m_default[i] = NvGetSettingUInt("Firmware", seeds[i]);
        }
        Seed(0, 0, 0);
    }
    // Each register takes its default when its own seed is 0, so seeds 1, 0, 5 would mix a given A
    // and C with the default B.
    void Seed(uint32_t a, uint32_t b, uint32_t c)
    {
        const uint32_t s[3] = {a, b, c};
        for (int i = 0; i < 3; ++i)
            m_reg[i] = s[i] == 0 ? m_default[i] : s[i];
    }
    uint8_t Byte()
    {
        // Stepping A sets or clears its top bit, B its top two bits and C its top four bits.
        const uint32_t fill[3] = {0x80000000u, 0xC0000000u, 0xF0000000u};
        // The outputs start from the current low bits, so a register that does not step for a bit
        // keeps giving its previous output.
        uint32_t outB = m_reg[1] & 1;
        uint32_t outC = m_reg[2] & 1;
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (m_reg[0] & 1) {
                // When A's low bit is 1, A is XORed with its mask, shifted and gets the fill, and
                // B steps; otherwise A only shifts with its fill cleared, and C steps.
                m_reg[0] = ((m_reg[0] ^ m_mask[0]) >> 1) | fill[0];
                outB = StepOther(1, fill[1]);
            } else {
                m_reg[0] = (m_reg[0] >> 1) & ~fill[0];
                outC = StepOther(2, fill[2]);
            }
            byte = static_cast<uint8_t>(byte << 1 | (outB ^ outC));
        }
        return byte;
    }

private:
    // The output is the low bit before the step: a 1 XORs the mask in and sets the fill bits, and
    // a 0 clears them.
    uint32_t StepOther(int r, uint32_t fill)
    {
        if (m_reg[r] & 1) {
            m_reg[r] = ((m_reg[r] ^ m_mask[r]) >> 1) | fill;
            return 1;
        }
        m_reg[r] = (m_reg[r] >> 1) & ~fill;
        return 0;
    }
    uint32_t m_mask[3];
    uint32_t m_default[3];
    uint32_t m_reg[3];
};

// Reads four bytes little-endian, e.g. 01 00 00 00 gives 1.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

class BrickEncipher : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/nvenciphertest.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Both output streams go into one temporary file that is closed unread, so only the exit
    // status is checked.
    int Run(const std::vector<std::string>& args)
    {
        std::FILE* sink = std::tmpfile();
        const int status = RunEncipher(args, sink, sink);
        std::fclose(sink);
        return status;
    }
    Bytes Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string m_dir;
};

TEST_F(BrickEncipher, HeaderAndImageDecipherWithTheReferenceKeystream)
{
    Bytes plain(3000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const struct {
        std::vector<std::string> seeds;
        uint32_t expected[3];
    } cases[] = {
        {{"1", "0x9ABCDEF0", "4294967295"}, {1, 0x9ABCDEF0u, 0xFFFFFFFFu}},
        // 0 stands for the default seed, on both sides.
        {{"0", "0", "0"}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::ofstream(m_dir + "/plain.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        std::vector<std::string> args = {m_dir + "/plain.bin", m_dir + "/out.bin"};
        args.insert(args.end(), c.seeds.begin(), c.seeds.end());
        ASSERT_EQ(Run(args), 0);
        const Bytes file = Read(m_dir + "/out.bin");
        // The output has a 104-byte header: 92 bytes of text and zeros, then 12 enciphered seed
        // bytes, followed by the enciphered image.
        ASSERT_EQ(file.size(), 104 + plain.size());
        // The 27 bytes include the string literal's terminating zero, so byte 26 must be zero; the
        // next check covers bytes 26 through 91.
        EXPECT_EQ(std::memcmp(file.data(), "Encrypted program file.\r\n2", 27), 0);
        EXPECT_EQ(Bytes(file.begin() + 26, file.begin() + 92), Bytes(66, 0)) << "zero byte, value at 80, the rest";

        ReferenceKeystream keystream;
        uint8_t seedBytes[12];
        // The seed bytes are deciphered with a keystream on the default seeds, which is why the
        // reference is built fresh for each case.
        for (int i = 0; i < 12; ++i)
            seedBytes[i] = static_cast<uint8_t>(file[92 + static_cast<size_t>(i)] ^ keystream.Byte());
        const uint32_t seeds[3] = {Le32(seedBytes), Le32(seedBytes + 4), Le32(seedBytes + 8)};
        EXPECT_EQ(seeds[0], c.expected[0]);
        EXPECT_EQ(seeds[1], c.expected[1]);
        EXPECT_EQ(seeds[2], c.expected[2]);
        // The image is deciphered with a keystream restarted from the file's own seeds, not one
        // that continues after the twelve seed bytes.
        keystream.Seed(seeds[0], seeds[1], seeds[2]);
        Bytes deciphered(file.begin() + 104, file.end());
        for (uint8_t& b : deciphered)
            b ^= keystream.Byte();
        EXPECT_EQ(deciphered, plain);
        EXPECT_NE(Bytes(file.begin() + 104, file.end()), plain);
    }
}

TEST_F(BrickEncipher, ArgumentsAndFilesThatCannotWork)
{
    std::ofstream(m_dir + "/empty.bin");
    // An empty image still gives the full 104-byte header; with only two arguments and no seeds
    // the call also succeeds.
    EXPECT_EQ(Run({m_dir + "/empty.bin", m_dir + "/out.bin", "1", "2", "3"}), 0);
    EXPECT_EQ(Read(m_dir + "/out.bin").size(), 104u);
    EXPECT_EQ(Run({m_dir + "/empty.bin", m_dir + "/random.bin"}), 0);

    // Exit status 2 covers a missing output path, only two seeds, a negative seed, 4294967296 (one
    // past 32 bits) and a number with trailing text.
    const std::vector<std::vector<std::string>> badArgs = {
        {m_dir + "/empty.bin"},
        {m_dir + "/empty.bin", m_dir + "/o", "1", "2"},
        {m_dir + "/empty.bin", m_dir + "/o", "1", "2", "-3"},
        {m_dir + "/empty.bin", m_dir + "/o", "1", "2", "4294967296"},
        {m_dir + "/empty.bin", m_dir + "/o", "1", "2", "3x"},
    };
    for (const auto& args : badArgs)
        EXPECT_EQ(Run(args), 2) << args.back();
    // An input that does not exist and an output folder that does not exist both give status 1.
    EXPECT_EQ(Run({m_dir + "/missing.bin", m_dir + "/o"}), 1);
    EXPECT_EQ(Run({m_dir + "/empty.bin", m_dir + "/no/such/folder/o"}), 1);
}

} // namespace
