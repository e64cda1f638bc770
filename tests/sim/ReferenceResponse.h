// The login response computed with OpenSSL directly, not through the
// simulator's own code, as the reference its login check is held against:
// AES-128 of the challenge's first 16 bytes under the password's first 16
// (both zero-padded).
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

inline std::array<uint8_t, 16> ReferenceLoginResponse(const std::string& password, const std::string& challenge)
{
    uint8_t key[16] = {};
    uint8_t block[16] = {};
    std::memcpy(key, password.data(), std::min<size_t>(16, password.size()));
    std::memcpy(block, challenge.data(), std::min<size_t>(16, challenge.size()));
    std::array<uint8_t, 16> out{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}
