// CFirmwareKeystream: the keystream of enciphered brick image files.
//
// Three 32-bit shift registers A, B and C with feedback masks; A decides for
// each bit whether B or C steps, and the bit is B's last output XOR C's. The
// masks and the default seeds come from the settings (section Firmware,
// MaskA..MaskC and SeedA..SeedC) and must match the tool that enciphers image
// files. XOR is its own inverse: Apply enciphers and deciphers alike.
#pragma once

#include <cstddef>
#include <cstdint>

class CFirmwareKeystream {
public:
    // Masks and default seeds from the settings, seeded with the defaults.
    CFirmwareKeystream();
    // Given masks and default seeds (A, B, C), seeded with the defaults.
    CFirmwareKeystream(const uint32_t masks[3], const uint32_t defaultSeeds[3]);

    // Sets the registers; 0 stands for that register's default seed.
    void Seed(uint32_t a, uint32_t b, uint32_t c);
    // The next keystream byte, its first produced bit the most significant.
    uint8_t NextByte();
    // XORs the next size keystream bytes onto data, in order.
    void Apply(uint8_t* data, size_t size);

private:
    uint32_t m_mask[3];
    uint32_t m_defaultSeed[3];
    uint32_t m_reg[3];
};
