// CFlashBrick: the first step of every brick update. It makes sure the brick
// answers (its configuration record by broadcast, then the downloader's
// loader query), picks the firmware file for the brick's flavour, programs
// the brick and waits until it answers the loader query again, sending its
// saved configuration record back when it stays away.
//
// The configuration wait dispatches no window messages, so the step sets
// running only once it has the record; the later waits pump (PumpAndSleep).
#pragma once

#include "platform/Socket.h"
#include "update/UpdateProc.h"

#include <cstdint>

class CFlashBrick : public CUpdateProc {
public:
    static constexpr uint32_t kConfigWaitMs = 10000;
    static constexpr uint32_t kLoaderWaitMs = 10000;
    static constexpr uint32_t kReturnWaitMs = 30000;
    static constexpr uint32_t kDotSpacingMs = 1000;
    static constexpr int kConfigResends = 6;

    // configDestination: where configuration queries and packets go (network
    // byte order); the broadcast address in the program.
    explicit CFlashBrick(uint32_t configDestination = INADDR_BROADCAST) : m_configDestination(configDestination) {}

    int Execute(CUpdateHost& dlg) override;

private:
    uint32_t m_configDestination;
};
