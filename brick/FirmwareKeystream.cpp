/*
 * Produces the image keystream from three shift registers, with masks and default seeds read from
 * the settings or given by the caller. Both constructors end by seeding with the defaults, so a
 * fresh object and one reseeded with zeros give the same stream. Apply always continues from the
 * current register state, so Seed must come first whenever a file's own seeds are wanted.
 */
#include "brick/FirmwareKeystream.h"

#include "platform/Settings.h"

namespace {

// Register r is refilled from the top with these bits when its feedback fires.
constexpr uint32_t kFill[3] = {0x80000000u, 0xC0000000u, 0xF0000000u};

// One step of a register: the new register and the bit it put out.
uint32_t Step(uint32_t reg, uint32_t mask, uint32_t fill, int* out)
{
    // A low bit of 1 XORs the mask in before the shift and sets the top fill bits; a 0 clears them
    // after the shift. For example, fill 0xC0000000 sets or clears the top two bits.
    if (reg & 1u) {
        *out = 1;
        return ((reg ^ mask) >> 1) | fill;
    }
    *out = 0;
    return (reg >> 1) & ~fill;
}

}  // namespace

CFirmwareKeystream::CFirmwareKeystream()
{
    static const char* const kMaskKeys[3] = {"MaskA", "MaskB", "MaskC"};
    static const char* const kSeedKeys[3] = {"SeedA", "SeedB", "SeedC"};
    for (int i = 0; i < 3; ++i) {
        m_mask[i] = NvGetSettingUInt("Firmware", kMaskKeys[i]);
        m_defaultSeed[i] = NvGetSettingUInt("Firmware", kSeedKeys[i]);
    }
    Seed(0, 0, 0);
}

CFirmwareKeystream::CFirmwareKeystream(const uint32_t masks[3], const uint32_t defaultSeeds[3])
{
    for (int i = 0; i < 3; ++i) {
        m_mask[i] = masks[i];
        m_defaultSeed[i] = defaultSeeds[i];
    }
    Seed(0, 0, 0);
}

void CFirmwareKeystream::Seed(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t seeds[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        m_reg[i] = seeds[i] != 0 ? seeds[i] : m_defaultSeed[i];
}

uint8_t CFirmwareKeystream::NextByte()
{
    // The register that A does not step keeps its previous low bit as its output, so it still
    // feeds the XOR.
    int outB = static_cast<int>(m_reg[1] & 1u);
    int outC = static_cast<int>(m_reg[2] & 1u);
    unsigned byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int outA = 0;
        m_reg[0] = Step(m_reg[0], m_mask[0], kFill[0], &outA);
        if (outA)
            m_reg[1] = Step(m_reg[1], m_mask[1], kFill[1], &outB);
        else
            m_reg[2] = Step(m_reg[2], m_mask[2], kFill[2], &outC);
        byte = (byte << 1) | static_cast<unsigned>(outB ^ outC);
    }
    return static_cast<uint8_t>(byte);
}

void CFirmwareKeystream::Apply(uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        data[i] ^= NextByte();
}
