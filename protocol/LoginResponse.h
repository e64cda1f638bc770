// The answer to the gateway's login challenge: the challenge, as one block,
// encrypted under a key made from the password. Both texts are turned into
// the gateway's 8-bit code page first; only their first 16 bytes count, and
// shorter ones are padded with zero bytes.
#pragma once

#include <cstdint>
#include <string>

constexpr int kLoginResponseSize = 16;

// password and challenge are program text (UTF-8). Always fills out on
// success; false only if the cipher refuses its key, which cannot happen
// with the fixed lengths used here.
bool MakeLoginResponse(const std::string& password, const std::string& challenge,
                       uint8_t out[kLoginResponseSize]);
