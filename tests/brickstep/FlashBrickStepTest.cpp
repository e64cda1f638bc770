// The flash step before any brick has to answer: a gateway PC is not its
// business, and a brick whose configuration record never comes fails after
// 10 s without letting the window run. Queries go to this computer only.
#include "brick/FlashBrick.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "ui/Dialog.h"
#include "ui/headless/HeadlessUi.h"
#include "update/RecordingHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

using updatetest::CRecordingHost;
using updatetest::MakeEntry;

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
// A documentation address: no record on this computer can carry it.
const uint32_t kBrickAddress = htonl(0xC0000277u);  // 192.0.2.119

class FlashBrickStepTest : public testing::Test {
protected:
    CFakeClock m_clock{0xFFFFF000u};   // the 10 s wait runs across the wrap
    CScopedClock m_clockScope{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};
};

TEST_F(FlashBrickStepTest, AGatewayPcIsLeftUntouched)
{
    for (uint8_t type : {kTypeFullGateway, kTypeWinCeX86, kTypeWinCeArm, kTypeLocalMachine}) {
        CRecordingHost host(MakeEntry(type, 8, kBrickAddress));
        CFlashBrick step(kLoopback);
        const uint32_t before = GetTickCountMs();
        EXPECT_EQ(step.Execute(host), 0) << int(type);
        EXPECT_TRUE(host.lines.empty()) << int(type);
        EXPECT_FALSE(step.IsFinished() || step.IsRunning() || step.HasFailed()) << int(type);
        EXPECT_EQ(GetTickCountMs(), before) << "no wait for type " << int(type);
    }
}

TEST_F(FlashBrickStepTest, NoConfigurationRecordWithinTenSecondsFailsWithoutRunning)
{
    // A RAM loader the user called "Lighting", and an edge brick found by discovery.
    for (uint8_t kind : {uint8_t{3}, uint8_t{0}}) {
        CSystemEntry entry = MakeEntry(2, 1, kBrickAddress);
        entry.brickKind = kind;
        CRecordingHost host(entry);
        // A window message that arrives meanwhile must wait: the step is not
        // marked running yet, so dispatching it could start the step again.
        bool dispatched = false;
        m_ui.Then([&](CHeadlessUi&) { dispatched = true; });

        CFlashBrick step(kLoopback);
        const uint32_t before = GetTickCountMs();
        EXPECT_EQ(step.Execute(host), 0);
        const uint32_t waited = GetTickCountMs() - before;

        EXPECT_EQ(host.lines, (std::vector<std::string>{"Getting Brick Config...", "ERROR: Cannot get Brick Config"}));
        EXPECT_TRUE(step.IsFinished());
        EXPECT_TRUE(step.HasFailed());
        EXPECT_FALSE(step.IsRunning());
        EXPECT_GE(waited, CFlashBrick::kConfigWaitMs);
        EXPECT_LT(waited, CFlashBrick::kConfigWaitMs + 10) << "1 ms between passes, no longer";
        EXPECT_TRUE(m_ui.MessageBoxes().empty());
        EXPECT_FALSE(dispatched);
        EXPECT_TRUE(NvDispatchOneMessage()) << "the message was there all along";
        EXPECT_TRUE(dispatched);
    }
}

} // namespace
