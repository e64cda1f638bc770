/*
 * Builds an enciphered image file from a plain one. RunEncipher checks the argument count and
 * takes three seeds, either parsed from the arguments or drawn from std::random_device. It reads
 * the plain image with ReadBounded, passes it to WriteEncipheredImage and writes the result. The
 * SEEDS line goes to out only after the closed output stream reports no error.
 */
#include "sim/BrickEncipher.h"

#include "brick/ImageFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace {

bool ParseSeed(const std::string& text, uint32_t* seed)
{
    // strtoull skips leading space and accepts a sign, turning a minus into a large unsigned
    // value, so only text that starts with a digit goes on.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads a 0x prefix as hexadecimal and a leading 0 as octal, e.g. "0x10" and "16" both
    // give 16, while "010" gives 8.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || value > UINT32_MAX)
        return false;
    *seed = static_cast<uint32_t>(value);
    return true;
}

bool ReadBounded(const std::string& path, std::vector<uint8_t>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->clear();
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes->insert(bytes->end(), buffer, buffer + in.gcount());
        // The size is checked after each chunk, so reading stops at most one 64 KiB chunk past the
        // limit.
        if (bytes->size() > kEncipherInputMax)
            return false;
    }
    // The loop ends on end of file or on an error; only end of file means the whole file was read.
    return in.eof();
}

} // namespace

int RunEncipher(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    if (args.size() != 2 && args.size() != 5) {
        std::fprintf(err, "usage: nvsim encipher IN OUT [SEED_A SEED_B SEED_C]\n");
        return 2;
    }
    uint32_t seeds[3] = {};
    if (args.size() == 5) {
        for (int i = 0; i < 3; ++i) {
            if (!ParseSeed(args[2 + static_cast<size_t>(i)], &seeds[i])) {
                std::fprintf(err, "nvsim encipher: bad seed %s\n", args[2 + static_cast<size_t>(i)].c_str());
                return 2;
            }
        }
    } else {
        std::random_device random;
        for (uint32_t& seed : seeds)
            seed = random();
    }
    std::vector<uint8_t> plain;
    if (!ReadBounded(args[0], &plain)) {
        std::fprintf(err, "nvsim encipher: cannot read %s (at most %zu bytes)\n", args[0].c_str(),
                     kEncipherInputMax);
        return 1;
    }
    const std::vector<uint8_t> file = WriteEncipheredImage(plain, seeds[0], seeds[1], seeds[2]);
    std::ofstream target(args[1], std::ios::binary | std::ios::trunc);
    target.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Closing flushes the stream, so a write error may only show in the stream state after this.
    target.close();
    if (!target) {
        std::fprintf(err, "nvsim encipher: cannot write %s\n", args[1].c_str());
        return 1;
    }
    std::fprintf(out, "SEEDS=0x%08X 0x%08X 0x%08X\n", seeds[0], seeds[1], seeds[2]);
    return 0;
}
