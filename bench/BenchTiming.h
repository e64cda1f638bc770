// Wall-clock timing and sizes from the environment, for every benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The number in the environment variable name when it is 1 to limit, else
// fallback.
inline uint32_t NumberFromEnvironment(const char* name, uint32_t fallback, uint32_t limit)
{
    const char* text = std::getenv(name);
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && static_cast<unsigned long>(value) <= limit ? static_cast<uint32_t>(value) : fallback;
}
