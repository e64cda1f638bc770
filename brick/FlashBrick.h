// CFlashBrick: the first step of every brick update. It makes sure the brick
// answers (its configuration record by broadcast, then the downloader's
// loader query), picks the firmware file for the brick's flavour, programs
// the brick and waits until it answers the loader query again, sending its
// saved configuration record back when it stays away.
//
// Every wait dispatches window messages, so the step sets running before the
// first one (the configuration wait).
#pragma once

#include "brick/Download.h"
#include "platform/Socket.h"
#include "update/UpdateProc.h"

#include <cstdint>

// Where the step's queries go. The program asks every brick on the local
// network by broadcast at the fixed ports; a loopback test names one address
// and the ports its scripted brick listens on.
struct CBrickQueryTarget {
    uint32_t address = INADDR_BROADCAST;  // network byte order
    uint16_t configPort = 0;              // 0: 444 and 1444 in turn, the record sent back to 1444
    uint16_t loaderPort = kBrickLoaderPort;
};

class CFlashBrick : public CUpdateProc {
public:
    static constexpr uint32_t kConfigWaitMs = 10000;
    static constexpr uint32_t kLoaderWaitMs = 10000;
    static constexpr uint32_t kReturnWaitMs = 30000;
    static constexpr uint32_t kDotSpacingMs = 1000;
    static constexpr int kConfigResends = 6;

    explicit CFlashBrick(const CBrickQueryTarget& target = CBrickQueryTarget()) : m_target(target) {}

    int Execute(CUpdateHost& dlg) override;

private:
    void PingLoaders(CDownload& download) const;
    void DotAndPing(CUpdateHost& dlg, CDownload& download, uint32_t& lastDot) const;

    CBrickQueryTarget m_target;
};
