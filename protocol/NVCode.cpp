/*
 * Implements single-block Rijndael encryption with an S-box computed at compile time. MakeKey must
 * succeed before EncryptBlock: it fills m_roundKeys, m_rounds and the initialised flag that
 * EncryptBlock reads. EncryptBlock runs the rounds on a local copy, so one expanded key serves any
 * number of blocks. PadTo16 shapes arbitrary bytes into whole blocks for key and input.
 */
#include "protocol/NVCode.h"

#include <algorithm>
#include <cstring>

namespace {

// Multiplies by 2 in GF(2^8); 0x1B folds back the bit shifted out. Examples: XTime(0x57) = 0xAE,
// and XTime(0x80) = 0x1B.
constexpr uint8_t XTime(uint8_t value)
{
    return static_cast<uint8_t>((value << 1) ^ ((value & 0x80) != 0 ? 0x1B : 0x00));
}

// The Rijndael substitution box: the multiplicative inverse in GF(2^8)
// followed by the affine map of the standard. Computed at compile time
// rather than typed in, so a typing slip cannot hide in 256 numbers. The
// inverses come from powers of the generator 3: 3^a * 3^(255-a) = 1.
constexpr std::array<uint8_t, 256> MakeSBox()
{
    std::array<uint8_t, 256> power{};
    std::array<uint8_t, 256> logarithm{};
    uint8_t value = 1;
    for (int exponent = 0; exponent < 255; ++exponent) {
        power[static_cast<size_t>(exponent)] = value;
        logarithm[value] = static_cast<uint8_t>(exponent);
        // This multiplies by the generator 3, giving the sequence 1, 3, 5, and so on. In 255 steps
        // it reaches every nonzero byte once, so logarithm is fully filled.
        value = static_cast<uint8_t>(value ^ XTime(value));
    }
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t inverse =
            x == 0 ? uint8_t{0} : power[static_cast<size_t>((255 - logarithm[static_cast<size_t>(x)]) % 255)];
        uint8_t s = inverse;
        // The affine map XORs the inverse with its left rotations by 1 to 4. For x = 0 that gives
        // 0 ^ 0x63 = 0x63.
        for (int shift = 1; shift <= 4; ++shift) {
            s ^= static_cast<uint8_t>((inverse << shift) | (inverse >> (8 - shift)));
        }
        box[static_cast<size_t>(x)] = static_cast<uint8_t>(s ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();
// Guards the generation against known table entries.
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);

bool IsKeyLength(int length)
{
    return length == 16 || length == 24 || length == 32;
}

void AddRoundKey(uint8_t* state, const uint8_t* roundKey)
{
    for (int i = 0; i < 16; ++i) {
        state[i] ^= roundKey[i];
    }
}

void SubBytes(uint8_t* state)
{
    for (int i = 0; i < 16; ++i) {
        state[i] = kSBox[state[i]];
    }
}

// The state is column-major as in FIPS-197: byte r + 4c is row r, column c.
void ShiftRows(uint8_t* state)
{
    uint8_t shifted[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // Row r is rotated left by r. For example, row 1 of column 0 takes the byte from
            // column 1.
            shifted[r + 4 * c] = state[r + 4 * ((c + r) % 4)];
        }
    }
    std::memcpy(state, shifted, sizeof shifted);
}

void MixColumns(uint8_t* state)
{
    for (int c = 0; c < 4; ++c) {
        uint8_t* column = state + 4 * c;
        const uint8_t a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
        const uint8_t all = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
        // Equals 2·a0 ^ 3·a1 ^ a2 ^ a3, because all ^ a0 leaves a1 ^ a2 ^ a3.
        column[0] = static_cast<uint8_t>(a0 ^ all ^ XTime(static_cast<uint8_t>(a0 ^ a1)));
        column[1] = static_cast<uint8_t>(a1 ^ all ^ XTime(static_cast<uint8_t>(a1 ^ a2)));
        column[2] = static_cast<uint8_t>(a2 ^ all ^ XTime(static_cast<uint8_t>(a2 ^ a3)));
        column[3] = static_cast<uint8_t>(a3 ^ all ^ XTime(static_cast<uint8_t>(a3 ^ a0)));
    }
}

}  // namespace

CNVCode::~CNVCode() = default;

bool CNVCode::MakeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockLength)
{
    // Checked before any member is written, so a refusal leaves the object as it was.
    if (key == nullptr || !IsKeyLength(keyLength) || blockLength != kBlockSize) {
        return false;
    }
    // A 16-byte key gives 4 words, 10 rounds and 44 words (176 bytes). A 32-byte key gives 8
    // words, 14 rounds and 240 bytes, which fills m_roundKeys exactly.
    const int keyWords = keyLength / 4;
    const int rounds = keyWords + 6;
    const int totalWords = 4 * (rounds + 1);
    uint8_t* words = m_roundKeys.data();
    std::memcpy(words, key, static_cast<size_t>(keyLength));
    uint8_t roundConstant = 1;
    for (int i = keyWords; i < totalWords; ++i) {
        uint8_t temp[4];
        std::memcpy(temp, words + 4 * (i - 1), 4);
        // Each keyWords-th word is rotated, substituted and XORed with the round constant. The
        // constant then doubles: 1, 2, 4, …, 0x80, 0x1B.
        if (i % keyWords == 0) {
            const uint8_t first = temp[0];
            temp[0] = static_cast<uint8_t>(kSBox[temp[1]] ^ roundConstant);
            temp[1] = kSBox[temp[2]];
            temp[2] = kSBox[temp[3]];
            temp[3] = kSBox[first];
            roundConstant = XTime(roundConstant);
        } else if (keyWords > 6 && i % keyWords == 4) {
            for (uint8_t& byte : temp) {
                byte = kSBox[byte];
            }
        }
        for (int b = 0; b < 4; ++b) {
            words[4 * i + b] = static_cast<uint8_t>(words[4 * (i - keyWords) + b] ^ temp[b]);
        }
    }
    m_keyLength = keyLength;
    m_blockLength = blockLength;
    m_rounds = rounds;
    m_chain.fill(0);
    if (chain != nullptr) {
        std::memcpy(m_chain.data(), chain, static_cast<size_t>(blockLength));
    }
    m_initialised = true;
    return true;
}

bool CNVCode::EncryptBlock(const uint8_t* in, uint8_t* out) const
{
    if (!m_initialised || in == nullptr || out == nullptr) {
        return false;
    }
    uint8_t state[16];
    std::memcpy(state, in, sizeof state);
    AddRoundKey(state, m_roundKeys.data());
    // Round keys are taken at 16·round, up to offset 160 for 10 rounds. The last round skips
    // MixColumns.
    for (int round = 1; round <= m_rounds; ++round) {
        SubBytes(state);
        ShiftRows(state);
        if (round != m_rounds) {
            MixColumns(state);
        }
        AddRoundKey(state, m_roundKeys.data() + 16 * round);
    }
    std::memcpy(out, state, sizeof state);
    return true;
}

std::vector<uint8_t> PadTo16(const std::string& bytes, uint8_t fill)
{
    // For example, 17 bytes become 32, 16 stay 16, and empty input becomes 16.
    const size_t length = bytes.empty() ? 16 : (bytes.size() + 15) / 16 * 16;
    std::vector<uint8_t> padded(length, fill);
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    return padded;
}
