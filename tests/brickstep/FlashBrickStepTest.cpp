// The flash step: a gateway PC is not its business; a brick whose
// configuration record never comes fails after 10 s, the window answering
// all along. Then, against a scripted brick on loopback on fake time: a
// programming run that stops fails the step, the wait after programming
// with its configuration-record resends, the loader time-out and a firmware
// file that cannot be opened. Queries go to this computer only.
#include "brick/FlashBrick.h"
#include "brickstep/ScriptedBrick.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/TempTree.h"
#include "ui/Dialog.h"
#include "ui/headless/HeadlessUi.h"
#include "update/CountingUi.h"
#include "update/RecordingHost.h"
#include "update/ReleaseRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using bricktest::BoardPacket;
using bricktest::CBoardClock;
using bricktest::CScriptedBrick;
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
        CFlashBrick step({kLoopback});
        const uint32_t before = GetTickCountMs();
        EXPECT_EQ(step.Execute(host), 0) << int(type);
        EXPECT_TRUE(host.lines.empty()) << int(type);
        EXPECT_FALSE(step.IsFinished() || step.IsRunning() || step.HasFailed()) << int(type);
        EXPECT_EQ(GetTickCountMs(), before) << "no wait for type " << int(type);
    }
}

TEST_F(FlashBrickStepTest, NoConfigurationRecordWithinTenSecondsFailsWithTheWindowAnswering)
{
    // A back end with a message always waiting that notes whether the step
    // was marked running when one was dispatched: a tick dispatched before
    // that could start the step a second time.
    struct CWatchingUi : updatetest::CCountingUi {
        const CUpdateProc* step = nullptr;
        bool beforeRunning = false;
        bool DispatchOneMessage() override
        {
            beforeRunning = beforeRunning || !step->IsRunning();
            return CCountingUi::DispatchOneMessage();
        }
    };
    // A RAM loader the user called "Lighting", and an edge brick found by discovery.
    for (uint8_t kind : {uint8_t{3}, uint8_t{0}}) {
        CSystemEntry entry = MakeEntry(2, 1, kBrickAddress);
        entry.brickKind = kind;
        CRecordingHost host(entry);
        CFlashBrick step({kLoopback});
        CWatchingUi ui;
        ui.step = &step;
        CScopedUiBackend uiScope(&ui);

        const uint32_t before = GetTickCountMs();
        EXPECT_EQ(step.Execute(host), 0);
        const uint32_t waited = GetTickCountMs() - before;

        EXPECT_EQ(host.lines, (std::vector<std::string>{"Getting Brick Config...", "ERROR: Cannot get Brick Config"}));
        EXPECT_TRUE(step.IsFinished());
        EXPECT_TRUE(step.HasFailed());
        EXPECT_GE(waited, CFlashBrick::kConfigWaitMs);
        EXPECT_LT(waited, CFlashBrick::kConfigWaitMs + 10) << "1 ms between passes, no longer";
        EXPECT_TRUE(m_ui.MessageBoxes().empty());
        EXPECT_FALSE(ui.dispatched.empty());
        EXPECT_LE(ui.LongestGap(before, GetTickCountMs()), 100u) << "the window was left unanswered";
        EXPECT_FALSE(ui.beforeRunning) << "a message was dispatched before the step was marked running";
    }
}

// The step against one scripted brick, on a fake clock that lets the brick
// answer whenever the step waits.
struct CBrickRig {
    CScriptedBrick brick;
    CBoardClock clock{[this] { brick.Service(); }};
    CScopedClock clockScope{&clock};
    uint32_t tookMs = 0;
    bool finished = false;
    bool failed = false;

    int Run(CRecordingHost& host)
    {
        CFlashBrick step({kLoopback, brick.ConfigPort(), brick.LoaderPort()});
        const uint32_t before = GetTickCountMs();
        const int result = step.Execute(host);
        tookMs = GetTickCountMs() - before;
        finished = step.IsFinished();
        failed = step.HasFailed();
        return result;
    }
    size_t Sent(uint8_t code) const
    {
        return static_cast<size_t>(std::count_if(brick.loader.received.begin(), brick.loader.received.end(),
                                                 [code](const BoardPacket& p) { return p.code == code; }));
    }
};

class CShutdownHost : public CRecordingHost {
public:
    using CRecordingHost::CRecordingHost;
    bool ShutdownWhenDone() const override { return shutdownWhenDone; }
    bool shutdownWhenDone = false;
};

size_t CountLines(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Lines that begin with text: the wait's dots go on the last line.
size_t CountLinesBeginning(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(text, 0) == 0; }));
}

class FlashBrickOnLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        // The firmware for the brick's "HVAC:" tag, in the release root (the current folder).
        m_tree.WriteFile("CLIMATE.BIN", std::string(1500, '\x5A'));
    }

    CTempTree m_tree;
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};
};

// Programming that stops leaves the old firmware or half a new one on the
// board, which still answers afterwards: the step must fail at once rather
// than wait for the board and pass.
TEST_F(FlashBrickOnLoopback, ProgrammingThatStopsFailsTheStep)
{
    const struct {
        const char* name;
        uint8_t status;
        bool refusesBlocks;
        const char* box;  // "" for none
        const char* lastLine;
    } cases[] = {
        {"the board needs a bootloader and no RAM loader is named", 1, false, "Could not open file!",
         "FOUND: HVAC: step brick"},
        {"every flash block refused", 9, true, "", "Retries failed, abort download!"},
    };
    for (const auto& c : cases) {
        const size_t boxes = m_ui.MessageBoxes().size();
        CBrickRig rig;
        rig.brick.status = c.status;
        rig.brick.refusesBlocks = c.refusesBlocks;
        CRecordingHost host(MakeEntry(2, 4, kLoopback));
        EXPECT_EQ(rig.Run(host), 0) << c.name;
        EXPECT_TRUE(rig.finished && rig.failed) << c.name;
        ASSERT_FALSE(host.lines.empty()) << c.name;
        EXPECT_EQ(host.lines.back(), c.lastLine) << c.name << ": " << testing::PrintToString(host.lines);
        EXPECT_EQ(CountLines(host.lines, "Download Complete :)"), 0u) << c.name;
        EXPECT_EQ(rig.Sent(6), 0u) << c.name << ": the board was rebooted";
        EXPECT_EQ(rig.brick.configPackets, 0) << c.name << ": the step waited for the board";
        if (*c.box != '\0') {
            ASSERT_EQ(m_ui.MessageBoxes().size(), boxes + 1) << c.name;
            EXPECT_EQ(m_ui.MessageBoxes().back().text, c.box) << c.name;
        } else {
            EXPECT_EQ(m_ui.MessageBoxes().size(), boxes) << c.name;
        }
    }
}

// After programming the step waits 30 s at a time for the brick to answer
// the loader query, sending its saved record back after each wait; after
// six records it gives up.
TEST_F(FlashBrickOnLoopback, WaitAfterProgrammingSendsTheRecordBackSixTimesAtMost)
{
    const struct {
        const char* name;
        int backAfterPackets;
        int packets;
        bool passes;
    } cases[] = {
        {"back at once", 0, 0, true},
        {"back after the third record", 3, 3, true},
        {"back after the sixth record", 6, 6, true},
        {"never back", -1, 6, false},
    };
    for (const auto& c : cases) {
        CBrickRig rig;
        rig.brick.backAfterPackets = c.backAfterPackets;
        CRecordingHost host(MakeEntry(2, 4, kLoopback));
        EXPECT_EQ(rig.Run(host), c.passes ? 1 : 0) << c.name;
        EXPECT_TRUE(rig.finished) << c.name;
        EXPECT_EQ(rig.failed, !c.passes) << c.name;
        EXPECT_EQ(CountLines(host.lines, "Download Complete :)"), 1u) << c.name;
        EXPECT_EQ(rig.Sent(6), 1u) << c.name;
        EXPECT_EQ(rig.brick.configPackets, c.packets) << c.name;
        EXPECT_TRUE(rig.brick.sameRecordSentBack) << c.name << ": the record went back changed";
        EXPECT_EQ(CountLines(host.lines, "WARNING: Cannot Connect via UPD"), static_cast<size_t>(c.packets)) << c.name;
        EXPECT_EQ(CountLinesBeginning(host.lines, "Sending Config Packet..."), static_cast<size_t>(c.packets))
            << c.name;
        if (!c.passes) {
            EXPECT_EQ(host.lines.back(), "ERROR: Cannot Connect via UPD") << c.name;
        }
        // One 30 s wait per record sent, and a last one when the brick never comes.
        const uint32_t waits = static_cast<uint32_t>(c.packets) + (c.passes ? 0 : 1);
        EXPECT_GE(rig.tookMs, waits * 30000) << c.name;
        EXPECT_LT(rig.tookMs, (waits + 1) * 30000) << c.name;
    }
}

// Firmware that cannot be opened fails the step before anything is sent,
// with a message box unless the update is to shut the computer down.
TEST_F(FlashBrickOnLoopback, UnopenableFirmwareFailsBeforeProgramming)
{
    const std::string climate = GetReleaseRoot() + "\\CLIMATE.BIN";
    const struct {
        const char* name;
        const char* id;
        bool firmwareThere;
        bool shutdownWhenDone;
        std::string box;  // "" for none
        std::string lastLine;
    } cases[] = {
        {"unknown flavour", "XYZ: board", true, false, "ERROR: Can't open file: ERROR.BIN",
         "ERROR: Unknown Firwmare Flavor: XYZ: board"},
        {"firmware file missing", "HVAC: step brick", false, false, "ERROR: Can't open file: " + climate,
         "FOUND: HVAC: step brick"},
        {"firmware file missing, shutdown when done", "HVAC: step brick", false, true, "",
         "FOUND: HVAC: step brick"},
    };
    for (const auto& c : cases) {
        if (c.firmwareThere)
            m_tree.WriteFile("CLIMATE.BIN", std::string(1500, '\x5A'));
        else
            std::remove(m_tree.Path("CLIMATE.BIN").c_str());
        const size_t boxes = m_ui.MessageBoxes().size();
        CBrickRig rig;
        rig.brick.id = c.id;
        CShutdownHost host(MakeEntry(2, 4, kLoopback));
        host.shutdownWhenDone = c.shutdownWhenDone;
        EXPECT_EQ(rig.Run(host), 0) << c.name;
        EXPECT_TRUE(rig.finished && rig.failed) << c.name;
        ASSERT_FALSE(host.lines.empty()) << c.name;
        EXPECT_EQ(host.lines.back(), c.lastLine) << c.name << ": " << testing::PrintToString(host.lines);
        EXPECT_EQ(rig.Sent(5) + rig.Sent(4) + rig.Sent(6), 0u) << c.name << ": programming began";
        if (!c.box.empty()) {
            ASSERT_EQ(m_ui.MessageBoxes().size(), boxes + 1) << c.name;
            EXPECT_EQ(m_ui.MessageBoxes().back().text, c.box) << c.name;
        } else {
            EXPECT_EQ(m_ui.MessageBoxes().size(), boxes) << c.name;
        }
    }
}

// The brick type the technician chose decides the firmware, whatever
// flavour tag the board's identification carries, or none; no flavour is
// looked for in it then.
TEST_F(FlashBrickOnLoopback, ChosenBrickTypeDecidesTheFirmware)
{
    std::string lighting(1500, '\0');
    for (size_t i = 0; i < lighting.size(); ++i)
        lighting[i] = static_cast<char>(i * 7 + 1);
    m_tree.WriteFile("LIGHTING.BIN", lighting);
    for (const char* id : {"HVAC: step brick", "RAM loader 1.0"}) {
        SCOPED_TRACE(id);
        CBrickRig rig;
        rig.brick.id = id;
        CSystemEntry entry = MakeEntry(2, 1, kLoopback);
        entry.brickKind = 3;  // "Lighting"
        CRecordingHost host(entry);
        EXPECT_EQ(rig.Run(host), 1) << testing::PrintToString(host.lines);
        EXPECT_TRUE(rig.finished && !rig.failed);
        EXPECT_EQ(CountLinesBeginning(host.lines, "ERROR: Unknown Firwmare Flavor"), 0u);
        std::string flashed;
        for (const BoardPacket& p : rig.brick.loader.received)
            if (p.code == 4)
                flashed.append(p.data.begin(), p.data.end());
        EXPECT_TRUE(flashed == lighting) << "the board received " << flashed.size() << " other bytes";
        EXPECT_TRUE(m_ui.MessageBoxes().empty());
    }
}

// A brick that gives its record but never answers the loader query: the
// step gives up after ten seconds, with a dot and a fresh query each second.
TEST_F(FlashBrickOnLoopback, LoaderTimeOutFailsTheStepAfterTenSeconds)
{
    CBrickRig rig;
    rig.brick.answersLoaderQuery = false;
    CRecordingHost host(MakeEntry(2, 4, kLoopback));
    EXPECT_EQ(rig.Run(host), 0);
    EXPECT_TRUE(rig.finished && rig.failed);
    ASSERT_EQ(host.lines.size(), 5u);
    EXPECT_EQ(host.lines.back(), "ERROR: Cannot Connect via UPD");
    const std::string& connecting = host.lines[3];
    ASSERT_EQ(connecting.rfind("Connecting UDP Downloader...", 0), 0u);
    const size_t dots = connecting.size() - std::string("Connecting UDP Downloader...").size();
    EXPECT_GE(dots, 9u);
    EXPECT_LE(dots, 10u);
    EXPECT_GT(rig.Sent(1), dots) << "a loader query at the start and with every dot";
    // The configuration record takes a little over a second, then ten seconds.
    EXPECT_GT(rig.tookMs, 10000u);
    EXPECT_LT(rig.tookMs, 12500u);
    EXPECT_TRUE(m_ui.MessageBoxes().empty());
}

} // namespace
