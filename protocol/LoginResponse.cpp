/*
 * Converts both texts to the code page and pads each to whole 16-byte blocks. It then expands the
 * first 16 password bytes as the key and encrypts the challenge's first block into out.
 */
#include "protocol/LoginResponse.h"

#include "protocol/CodePage.h"
#include "protocol/NVCode.h"

#include <vector>

bool MakeLoginResponse(const std::string& password, const std::string& challenge,
                       uint8_t out[kLoginResponseSize])
{
    const std::vector<uint8_t> key = PadTo16(ToCodePage(password), 0);
    const std::vector<uint8_t> block = PadTo16(ToCodePage(challenge), 0);
    // A zero chaining block; single-block encryption ignores it.
    const uint8_t chain[CNVCode::kBlockSize] = {};
    CNVCode cipher;
    return cipher.MakeKey(key.data(), chain, 16, CNVCode::kBlockSize) &&
           cipher.EncryptBlock(block.data(), out);
}
