// CNVCode: the block cipher of the gateway login (Rijndael/AES, FIPS-197
// byte order), used on single blocks without a chaining mode.
//
// Key lengths of 16, 24 and 32 bytes are supported with a 16-byte block. The
// wider Rijndael blocks (24 and 32 bytes) are not built: nothing in the
// program uses them, so MakeKey refuses them like any other bad length.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CNVCode {
public:
    static constexpr int kBlockSize = 16;

    CNVCode() = default;
    virtual ~CNVCode();
    CNVCode(const CNVCode&) = delete;
    CNVCode& operator=(const CNVCode&) = delete;

    // Expands the key. chain is the caller's chaining block; single-block
    // encryption does not use it and it may be null. False, with the object
    // unchanged, when key is null or a length is not supported.
    bool MakeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockLength);

    // Encrypts one block of the length given to MakeKey; false before a
    // successful MakeKey.
    bool EncryptBlock(const uint8_t* in, uint8_t* out) const;

    bool IsInitialised() const { return m_initialised; }
    int GetRounds() const { return m_rounds; }

private:
    static constexpr int kMaxRoundKeyBytes = 15 * 16;

    bool m_initialised = false;
    std::array<uint8_t, kMaxRoundKeyBytes> m_roundKeys{};
    int m_keyLength = 0;
    int m_blockLength = 0;
    int m_rounds = 0;
    std::array<uint8_t, 32> m_chain{};
};

// The bytes followed by fill bytes up to the next multiple of 16; at least 16
// bytes, so empty input gives one block of fill.
std::vector<uint8_t> PadTo16(const std::string& bytes, uint8_t fill);
