// The simulated brick's answers, byte for byte, without sockets: the
// configuration record on the configuration ports, and the loader protocol
// (loader query, XMEM allocation, RAM and flash blocks, run, reboot) with the
// board's loader state. CBrickRole moves the datagrams.
//
// Loader commands other than the query count only on the reply port, the
// port the board-information reply came from; every loader answer goes out
// from there. A reboot answers 6, then the board is away for the reboot time
// (and, with silent-until-config, until a configuration packet with its MAC
// arrives) and comes back running its firmware, which answers the loader
// query as the bootloader in XMEM flash and starts the RAM loader on "run".
#pragma once

#include "sim/BrickFlash.h"
#include "sim/BrickSettings.h"
#include "sim/BrickWire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Largest XMEM RAM a board reserves for a RAM loader.
constexpr uint32_t kBrickXmemMax = 0x80000;

enum class EBrickSocket { kLoader, kReply };

class CBrickBoard {
public:
    // settings and flash stay owned by the caller; flash may be null (every
    // flash block is then refused).
    CBrickBoard(const CBrickSettings* settings, CBrickFlash* flash);

    // A datagram on a configuration port that is not a discovery request.
    // Returns the answer (the 100-byte record for a query), or nothing.
    std::vector<uint8_t> OnConfigDatagram(const uint8_t* data, size_t size, uint32_t ownAddressNetworkOrder,
                                          uint32_t now);
    // A datagram on the loader port or the reply port; returns the answer to
    // send from the reply port, or nothing.
    std::vector<uint8_t> OnLoaderDatagram(const uint8_t* data, size_t size, EBrickSocket arrivedOn, uint32_t now);

    // True while a reboot keeps the board silent; ends the reboot once it is over.
    bool IsAway(uint32_t now);
    EBrickState State() const { return m_state; }
    // True once for every reboot command taken.
    bool TakeRebootStarted();

private:
    std::vector<uint8_t> Answer(uint8_t code, uint8_t status) const;
    std::vector<uint8_t> BoardInformation() const;
    std::vector<uint8_t> OnXmemSize(const CLoaderPacket& packet);
    std::vector<uint8_t> OnBlock(const CLoaderPacket& packet);
    std::vector<uint8_t> OnRun();
    bool TakesRamLoader() const;

    const CBrickSettings* m_settings;
    CBrickFlash* m_flash;
    EBrickState m_state;
    std::array<uint8_t, kBrickConfigSize> m_record{};
    std::vector<uint8_t> m_xmem;  // the RAM reserved by command 3
    bool m_rebooting = false;
    bool m_waitForConfig = false;
    uint32_t m_rebootAt = 0;
    bool m_rebootStarted = false;
};
