// "nvsim encipher IN OUT [SEED_A SEED_B SEED_C]": turns a plain brick image
// into an enciphered image file, so that tests and the demo have enciphered
// firmware. Seeds are decimal or 0x hexadecimal; without them three are drawn
// at random. The seeds used are printed as "SEEDS=0x... 0x... 0x...".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Largest plain image taken; a brick's flash is far smaller.
constexpr size_t kEncipherInputMax = 16u * 1024 * 1024;

// Returns the exit status: 0 written, 1 a file could not be read or written,
// 2 bad arguments.
int RunEncipher(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
