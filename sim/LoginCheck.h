// The expected login response, computed with OpenSSL rather than the
// program's own cipher, so that the simulator is an independent check of it:
// AES-128 of the challenge's first 16 bytes (zero-padded) under the
// password's first 16 bytes (zero-padded), one block, no chaining.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using CLoginResponse = std::array<uint8_t, 16>;

// False only when OpenSSL fails.
bool ComputeLoginResponse(const std::string& password, const std::string& challenge,
                          CLoginResponse* response);

// Sixteen random printable characters (never a blank, so no padding doubts).
std::string MakeChallenge();
