/*
 * Checks the block cipher CNVCode against OpenSSL's AES in ECB mode, and checks the login response
 * built on it. Sequence and FromHex build keys and blocks, Reference encrypts one block with
 * OpenSSL, and Encrypt and Response run the code under test on the same input so the two results
 * can be compared. The tests cover the example vectors, agreement on random keys of 16, 24 and 32
 * bytes, refusal of bad keys without losing an earlier good key, PadTo16, and a login response
 * that equals AES-128 of the zero-padded challenge under the zero-padded password.
 */
#include "protocol/LoginResponse.h"
#include "protocol/NVCode.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace {

using Block = std::array<uint8_t, 16>;

// Gives the bytes 0, 1, ..., count-1, so Sequence(16) is 00 01 ... 0f, the key pattern the example
// vectors use.
std::vector<uint8_t> Sequence(int count)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(i));
    }
    return bytes;
}

Block FromHex(const char* hex)
{
    Block block{};
    for (size_t i = 0; i < block.size(); ++i) {
        // Each pair of hex digits becomes one byte, so "0011..." gives block[0] = 0x00 and
        // block[1] = 0x11; hex must hold at least 32 digits.
        block[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    return block;
}

// One block of AES-ECB by the reference library.
Block Reference(const uint8_t* key, int keyLength, const uint8_t* in)
{
    // Any length other than 16 or 24 falls through to AES-256, so callers pass only 16, 24 or 32.
    const EVP_CIPHER* kind = keyLength == 16   ? EVP_aes_128_ecb()
                             : keyLength == 24 ? EVP_aes_192_ecb()
                                               : EVP_aes_256_ecb();
    // The deleter frees the context on every return, including after a failed EXPECT.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    Block out{};
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), kind, nullptr, key, nullptr), 1);
    // With padding off, EncryptUpdate returns exactly the one 16-byte cipher block and no
    // EncryptFinal call is needed.
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &written, in, 16), 1);
    EXPECT_EQ(written, 16);
    return out;
}

// Each call uses a fresh CNVCode. If MakeKey or EncryptBlock fails, out stays all zero, so the
// caller's comparison fails as well.
Block Encrypt(const uint8_t* key, int keyLength, const uint8_t* in)
{
    CNVCode cipher;
    Block out{};
    EXPECT_TRUE(cipher.MakeKey(key, nullptr, keyLength, 16));
    EXPECT_TRUE(cipher.EncryptBlock(in, out.data()));
    return out;
}

Block Response(const std::string& password, const std::string& challenge)
{
    Block out{};
    // The password is the key and the challenge the block, as the LoginResponse cases show.
    EXPECT_TRUE(MakeLoginResponse(password, challenge, out.data()));
    return out;
}

}  // namespace

TEST(Cipher, ReproducesTheFips197ExampleVectors)
{
    struct Case {
        int keyLength;
        int rounds;
        const char* cipherText;
    };
    const Case cases[] = {
        {16, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, 14, "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Block plain = FromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        const std::vector<uint8_t> key = Sequence(c.keyLength);
        CNVCode cipher;
        ASSERT_TRUE(cipher.MakeKey(key.data(), nullptr, c.keyLength, 16));
        // The round count follows the key length: 16, 24 and 32 bytes give 10, 12 and 14 rounds.
        EXPECT_EQ(cipher.GetRounds(), c.rounds);
        Block out{};
        ASSERT_TRUE(cipher.EncryptBlock(plain.data(), out.data()));
        EXPECT_EQ(out, FromHex(c.cipherText)) << c.keyLength;
    }
}

TEST(Cipher, AgreesWithTheReferenceOnRandomKeysAndBlocks)
{
    // A fixed seed makes the 900 cases (3 lengths times 300) the same on every run, so a failing
    // case index can be repeated.
    std::mt19937 random(20261216);
    for (int keyLength : {16, 24, 32}) {
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> key(static_cast<size_t>(keyLength));
            Block plain{};
            for (uint8_t& byte : key) {
                byte = static_cast<uint8_t>(random());
            }
            for (uint8_t& byte : plain) {
                byte = static_cast<uint8_t>(random());
            }
            // ASSERT stops at the first mismatch instead of reporting hundreds of them.
            ASSERT_EQ(Encrypt(key.data(), keyLength, plain.data()),
                      Reference(key.data(), keyLength, plain.data()))
                << "key length " << keyLength << ", case " << i;
        }
    }
}

TEST(Cipher, RefusesToRunWithoutAValidKey)
{
    const std::vector<uint8_t> key = Sequence(32);
    const Block plain{};
    Block out{};
    CNVCode cipher;
    // A cipher that has never had a key refuses to encrypt.
    EXPECT_FALSE(cipher.EncryptBlock(plain.data(), out.data()));

    struct Bad {
        const uint8_t* key;
        int keyLength;
        int blockLength;
    };
    // Rows: a null key, key lengths 0 and 20, and block lengths 0, 24 and 32, so only 16-byte
    // blocks are accepted.
    const Bad bad[] = {{nullptr, 16, 16}, {key.data(), 0, 16}, {key.data(), 20, 16},
                       {key.data(), 16, 0}, {key.data(), 16, 24}, {key.data(), 16, 32}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(cipher.MakeKey(b.key, nullptr, b.keyLength, b.blockLength));
        // A refused key leaves a fresh cipher uninitialised.
        EXPECT_FALSE(cipher.IsInitialised());
    }

    // Once a good key is set, each refused MakeKey must leave it in place; the encryption below
    // still matches the reference for this key.
    ASSERT_TRUE(cipher.MakeKey(key.data(), nullptr, 16, 16));
    for (const Bad& b : bad) {
        EXPECT_FALSE(cipher.MakeKey(b.key, nullptr, b.keyLength, b.blockLength));
    }
    ASSERT_TRUE(cipher.EncryptBlock(plain.data(), out.data()));
    EXPECT_EQ(out, Reference(key.data(), 16, plain.data())) << "a refused key changes nothing";
}

TEST(Cipher, PadTo16FillsToWholeBlocks)
{
    struct Case {
        std::string text;
        size_t length;
    };
    // Padding always fills whole blocks, and an empty text still gets one: 0 and 3 bytes give 16,
    // 16 stays 16, and 17 gives 32.
    const Case cases[] = {{"", 16}, {"abc", 16}, {std::string(16, 'x'), 16}, {std::string(17, 'x'), 32}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> padded = PadTo16(c.text, 0xA5);
        ASSERT_EQ(padded.size(), c.length) << c.text;
        // The text stays as the prefix and every byte after it is the fill byte.
        EXPECT_EQ(std::string(padded.begin(), padded.begin() + static_cast<long>(c.text.size())), c.text);
        for (size_t i = c.text.size(); i < padded.size(); ++i) {
            EXPECT_EQ(padded[i], 0xA5) << c.text << " at " << i;
        }
    }
}

TEST(LoginResponse, EncryptsTheZeroPaddedChallengeUnderTheZeroPaddedPassword)
{
    struct Case {
        const char* password;
        const char* challenge;
        Block key;
        Block plain;
    };
    // Brace-initialised Blocks are zero past the listed bytes, so each key and plain block is its
    // text padded with zeros to 16 bytes.
    const Case cases[] = {
        {"", "", {}, {}},
        {"secret", "4711", {'s', 'e', 'c', 'r', 'e', 't'}, {'4', '7', '1', '1'}},
        // Text is turned into the 8-bit code page: e-acute is one byte E9.
        {"\xC3\xA9", "\xE2\x82\xAC", {0xE9}, {0x80}},
    };
    for (const Case& c : cases) {
        // The reference uses a 16-byte key, so the response is AES-128.
        EXPECT_EQ(Response(c.password, c.challenge), Reference(c.key.data(), 16, c.plain.data()))
            << c.password;
    }
}

TEST(LoginResponse, OnlyTheFirst16BytesOfEitherTextCount)
{
    const std::string sixteen = "0123456789abcdef";
    const std::string challenge = "challenge-text-0";
    // Bytes from the 17th onward are ignored, while a change within the first 16 (the line below)
    // changes the response.
    EXPECT_EQ(Response(sixteen + "x", challenge), Response(sixteen + "yz", challenge));
    EXPECT_EQ(Response(sixteen, challenge + "tail"), Response(sixteen, challenge));
    EXPECT_NE(Response("0123456789abcdeX", challenge), Response(sixteen, challenge));
}
