/*
 * Computes the expected login response by encrypting one zero-padded 16-byte challenge block with
 * AES-128 in ECB mode under the zero-padded password. It also makes the random challenges the
 * simulator sends. Text longer than 16 bytes is cut at 16.
 */
#include "sim/LoginCheck.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

std::array<uint8_t, 16> ZeroPadded16(const std::string& text)
{
    std::array<uint8_t, 16> block{};
    std::memcpy(block.data(), text.data(), std::min(text.size(), block.size()));
    return block;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

bool ComputeLoginResponse(const std::string& password, const std::string& challenge,
                          CLoginResponse* response)
{
    std::array<uint8_t, 16> key = ZeroPadded16(password);
    const std::array<uint8_t, 16> block = ZeroPadded16(challenge);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Padding is off, so the update must yield exactly one block and the final step must add
    // nothing.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
    int written = 0;
    ok = ok && EVP_EncryptUpdate(ctx.get(), response->data(), &written, block.data(),
                                 static_cast<int>(block.size())) == 1 && written == 16;
    int tail = 0;
    uint8_t rest[16];
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), rest, &tail) == 1 && tail == 0;
    // The key copy on the stack is cleared before returning, whether or not encryption succeeded.
    std::fill(key.begin(), key.end(), 0);
    return ok;
}

std::string MakeChallenge()
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t random[16];
    // When OpenSSL cannot supply random bytes, a fixed challenge is used instead of failing.
    if (RAND_bytes(random, sizeof random) != 1)
        return "SIMCHALLENGE0000";
    std::string challenge;
    // Each random byte picks one of the 62 letters and digits by remainder.
    for (uint8_t r : random)
        challenge += kAlphabet[r % (sizeof kAlphabet - 1)];
    return challenge;
}
