// What a simulated brick is (MAC, identification text, reported mtu and flash
// block size, the loader state it starts in, how long a reboot takes) and its
// fault switches, as plain data shared by the brick's state machine, its
// sockets and the control lines.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

// The board's loader state. The number is the status its loader-query answer
// carries, except in the firmware: a board in service answers as its
// bootloader in XMEM flash would (9), so that every later update, which
// begins by flashing, can start the RAM loader from there.
enum class EBrickState : uint8_t {
    kNeedsBootloader = 1,
    kBootloaderInXmem = 9,
    kRamLoader = 3,
    kFirmware = 0,
};

// Drops a seeded fraction of datagrams, so that a lossy run can be repeated
// with the same seed. One generator serves both directions in the order the
// datagrams pass.
class CDatagramDrop {
public:
    void Set(double fraction, uint64_t seed)
    {
        m_fraction = fraction;
        m_random.seed(seed);
    }
    void Off() { m_fraction = 0; }
    double Fraction() const { return m_fraction; }
    bool DropNext()
    {
        if (m_fraction <= 0)
            return false;
        return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_fraction;
    }

private:
    double m_fraction = 0;
    std::mt19937_64 m_random;
};

struct CBrickSettings {
    // Locally administered, and readable in a hex dump: 02 'N' 'V' 'S' 'I' 'M'.
    std::array<uint8_t, 6> mac{0x02, 0x4E, 0x56, 0x53, 0x49, 0x4D};
    EBrickState startState = EBrickState::kBootloaderInXmem;
    std::string id = "HVAC: NVSIM brick";
    uint16_t mtu = 1500;
    uint16_t flashBlockSize = 4096;
    uint32_t rebootMs = 3000;
    // Faults.
    CDatagramDrop drop;
    uint32_t fragmentAbove = 0;  // blocks with more data bytes are answered "fragmented"; 0: off
    bool refuseBlocks = false;
    bool refuseXmem = false;
    bool silentUntilConfig = false;  // after a reboot, answer nothing until a configuration packet came
};

// Longest identification text: the downloader takes replies of at most 600 bytes.
constexpr size_t kBrickIdMax = 255;
