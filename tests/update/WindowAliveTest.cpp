// The long waits of the update steps keep the window answering: a window
// that reads no message for 5 s is marked as not responding (Windows offers
// to end the program, GNOME asks too). On the fake clock, against a gateway
// that stays silent where the wait is, each step must wait out its whole
// limit and dispatch window messages all along.
//
// The other long waits have their check beside their own tests: a program
// that ignores the stop request (LocalProcessTest), the brick's configuration
// (FlashBrickStepTest) and the pause after a failed step (updatedlg
// RunnerTest).
#include "CountingUi.h"
#include "StepsWireFixture.h"

#include "protocol/MessageCodes.h"
#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace updatetest;

namespace {

constexpr uint32_t kLongestQuietMs = 100;

class WindowAlive : public CStepsWireFixture {};

TEST_F(WindowAlive, EveryLongWaitOfAStepDispatchesWindowMessagesThroughout)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CUpdateProc>(const std::string& root)> make;
        uint8_t type;
        int16_t silentFor;
        bool connected;     // a logged-in session when the step starts
        uint32_t minMs;     // the wait's own limit: the step waited it out
    };
    const Case cases[] = {
        {"stop monitor", [](const std::string&) { return std::make_unique<CShutDownMonitor>(); }, 6,
         NV_MSG_STOP_MONITOR, true, 30000},
        {"system exit", [](const std::string&) { return std::make_unique<CSystemExit>(); }, 6, NV_MSG_SYSTEM_EXIT,
         true, 60000},
        {"clean files", [](const std::string&) { return std::make_unique<CCleanFiles>(); }, 7, NV_MSG_CLEAN_FILES,
         true, 60000},
        {"format flash", [](const std::string&) { return std::make_unique<CFormatFlash>(); }, 2,
         NV_MSG_FORMAT_FLASH, true, 60000},
        {"folder check", [](const std::string&) { return std::make_unique<CCheckDirectory>("APPLET"); }, 6,
         NV_MSG_CHECK_FOLDER, true, 5000},
        {"copy whose begin is never answered",
         [](const std::string& root) { return std::make_unique<CCopyFile>(root, "DATA", "A.BIN", "A.BIN"); }, 6,
         NV_MSG_BEGIN_FILE, true, 5 * 60000},
        // A rebooted system that takes connections but never says its
        // challenge: every login attempt waits out the challenge's 5 s.
        {"reconnect to a system that never answers the challenge",
         [](const std::string&) { return std::make_unique<CReconnectSystem>(); }, 6, CNVServer::kChallengeCode,
         false, CReconnectSystem::kLimitMs},
    };
    m_files.WriteFile("DATA/A.BIN", Content(3000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway.Forget();
        m_gateway.SetHandler(SilentFor(c.silentFor));
        if (c.connected && !m_server->IsConnected())
            Connect();
        const auto step = c.make(m_files.Root());
        const sockaddr_in& at = m_gateway.Address();
        CRecordingHost host(MakeEntry(c.type, 0, at.sin_addr.s_addr, ntohs(at.sin_port)));
        CCountingUi ui;
        CScopedUiBackend uiScope(&ui);

        const uint32_t start = m_clock.TickCount();
        const uint32_t took = Run(*step, host);

        EXPECT_TRUE(step->IsFinished());
        EXPECT_TRUE(step->HasFailed());
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(ui.LongestGap(start, m_clock.TickCount()), kLongestQuietMs) << "the window was left unanswered";
        EXPECT_FALSE(m_gateway.Records(c.silentFor).empty());
    }
}

}  // namespace
