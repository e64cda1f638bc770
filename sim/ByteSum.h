// The 32-bit sum of all bytes (each 0..255), the value a gateway reports for
// a file. Eight bytes at a time go into 16-bit lanes, so summing a large
// upload costs little next to writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t AddBytesToSum(uint32_t sum, const uint8_t* bytes, size_t count)
{
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    // Each step adds at most 2 * 255 to a lane: 128 steps stay below 65536.
    constexpr size_t kStepsPerFold = 128;
    size_t i = 0;
    while (count - i >= 8) {
        uint64_t lanes = 0;
        const size_t steps = (count - i) / 8 < kStepsPerFold ? (count - i) / 8 : kStepsPerFold;
        for (size_t s = 0; s < steps; ++s, i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
        }
        lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
        sum += static_cast<uint32_t>(lanes) + static_cast<uint32_t>(lanes >> 32);
    }
    for (; i < count; ++i)
        sum += bytes[i];
    return sum;
}
