// The "cut the connection during a transfer" switch: off, after a fixed
// number of chunk bytes, or after a number drawn per transfer from a seeded
// generator (so a failing run can be repeated with the same seed). It lives
// for the simulator's whole life: the generator goes on across connections,
// so a retried transfer is cut somewhere else.
#pragma once

#include <cstdint>
#include <random>

class CTransferCut {
public:
    void Off() { m_mode = EMode::kOff; }
    void AtBytes(uint64_t bytes)
    {
        m_mode = EMode::kFixed;
        m_bytes = bytes;
    }
    void Random(uint64_t seed)
    {
        m_mode = EMode::kRandom;
        m_random.seed(seed);
    }
    // The number of chunk bytes after which a new transfer of length bytes is
    // cut; -1 when it is not cut. A random draw lies in [0, 2 * length): about
    // half of the transfers are cut, at a point in [0, length).
    int64_t LimitFor(int64_t length);

private:
    enum class EMode { kOff, kFixed, kRandom };
    EMode m_mode = EMode::kOff;
    uint64_t m_bytes = 0;
    std::mt19937_64 m_random;
};
