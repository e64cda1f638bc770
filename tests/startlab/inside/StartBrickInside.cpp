// Start on a listed brick, headless, inside the lab's pc namespace: the main
// dialog's real ping sockets list the simulated brick, Start sends it to the
// update dialog, and the update dialog runs its plan to the success line.
// A brick of type 5 is flashed without a session; the demo's DELTA (an HVAC
// sidecar reached with its password) is updated twice, as a brick in service
// is.
//
// Started by the lab tests with NV_LAB_INSIDE=1, the brick's name, address
// and gateway port, the release folder and, for DELTA, the password in the
// environment; on its own it skips.
#include "app/NVUPDATEDlg.h"

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Socket.h"
#include "protocol/NVServer.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"
#include "update/UpdateDlg.h"

#include "labsupport/LabInside.h"
#include "labsupport/MainDialogInside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kSuccessLine = "System Upgrade to 5.2 Build 737.0 Rel successful";

// What one update showed.
struct CUpdateRun {
    std::optional<CSystemEntry> handed;
    bool sessionConnected = false;
    std::vector<std::string> log;
    std::string button;
};

// Selects the listed row, types the password when there is one, presses
// Start and answers the warning with Yes; then runs the update dialog's
// timer until button 2 no longer reads "Cancel", bounded in real time, and
// closes it. The clock runs in real time too, so the dialog's own loop also
// fires its timer.
CUpdateRun RunUpdate(CHeadlessUi& ui, CNVUPDATEDlg& dlg, CAcceleratedClock& clock, const std::string& listed,
                     const std::string& password)
{
    CUpdateRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::function<void(CHeadlessUi&, CDialog&)> watch = [&](CHeadlessUi& script, CDialog& update) {
        if (!run.handed) {
            run.handed.emplace(static_cast<CUpdateDlg&>(update).GetSystemEntry());
            run.sessionConnected = g_pServer != nullptr && g_pServer->IsConnected();
            clock.Advance(CUpdateDlg::kFirstTickMs);
        }
        SleepMs(CUpdateDlg::kTickMs);
        script.RunDueTimers();
        run.log = CHeadlessUi::WindowOf(update)->ListLines(IDC_UPDATE_LOG);
        run.button = update.GetControlText(IDCANCEL);
        if (run.button != "Cancel") {
            script.Click(update, IDCANCEL);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the update did not end within its real-time limit";
            script.Click(update, IDCANCEL);
            return;
        }
        script.WhenDialog(IDD_UPDATE_DIALOG, watch);
    };
    ui.WhenDialog(IDD_UPDATE_DIALOG, watch);
    ui.Select(dlg, IDC_LIST_SYSTEMS, FindItem(dlg.m_listSystems, listed));
    if (!password.empty())
        ui.Type(dlg, IDC_PASSWORD, password);
    ui.AnswerNextMessageBox(IDYES);
    ui.Click(dlg, IDOK);
    for (const std::string& line : run.log)
        std::printf("LOG: %s\n", line.c_str());
    return run;
}

bool HasLine(const std::vector<std::string>& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The main dialog in the lab, headless, on a clock that can be moved ahead
// past the update's 5 s first tick. Skips unless started inside the lab.
class StartBrickInside : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Env("NV_LAB_INSIDE") != "1")
            GTEST_SKIP() << "runs only when started inside the lab by the lab tests";
        ASSERT_FALSE(NvInHostNetwork()) << "must run in the lab's pc namespace";
        ASSERT_TRUE(NvSetCurrentFolder(Env("NV_RELEASE")));
        m_dlg.emplace(IDD_NVUPDATE_DIALOG);
        ASSERT_TRUE(m_dlg->Create());
        // "Shutdown When Done" off, so that the end state stays to be read.
        m_ui.Click(*m_dlg, IDC_SHUTDOWN_WHEN_DONE);
        m_listed = Env("NV_BRICK_NAME") + " (" + Env("NV_S1_ADDR") + ":" + Env("NV_S1_PORT") + ")";
    }
    void TearDown() override
    {
        if (m_dlg) {
            m_dlg->OnCancel();
            m_dlg->DestroyWindow();
        }
    }

    CAcceleratedClock m_clock;
    CScopedClock m_clockScope{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};
    std::optional<CNVUPDATEDlg> m_dlg;
    std::string m_listed;
};

TEST_F(StartBrickInside, ListedBrickIsFlashedWithoutASession)
{
    CNVUPDATEDlg& dlg = *m_dlg;
    ASSERT_TRUE(DiscoverRow(dlg, m_clock, m_listed)) << "the brick was not discovered";
    const CUpdateRun run = RunUpdate(m_ui, dlg, m_clock, m_listed, "");

    ASSERT_TRUE(run.handed.has_value()) << "the update dialog did not open";
    EXPECT_EQ(run.handed->name, Env("NV_BRICK_NAME"));
    EXPECT_EQ(run.handed->type, kTypePassthrough);
    EXPECT_EQ(run.handed->address, inet_addr(Env("NV_S1_ADDR").c_str()));
    EXPECT_FALSE(run.sessionConnected) << "a brick is updated without a session";
    ASSERT_EQ(m_ui.MessageBoxes().size(), 1u) << "the warning, and nothing else";
    EXPECT_EQ(m_ui.MessageBoxes()[0].style, unsigned{MB_YESNO | MB_ICONERROR});

    EXPECT_TRUE(HasLine(run.log, "Download Complete :)"));
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), kSuccessLine);
    EXPECT_EQ(run.button, "OK");
    EXPECT_TRUE(m_ui.ScriptEmpty());
    EXPECT_FALSE(m_ui.ScriptRanOut());

    EXPECT_EQ(dlg.m_listSystems.GetCount(), 0) << "the list is emptied after the update";
    EXPECT_FALSE(CHeadlessUi::WindowOf(dlg)->HasEnded()) << "without Shutdown When Done the main dialog stays";
}

// Every brick update begins by flashing, so a brick that runs the firmware
// of the last update takes the next one.
TEST_F(StartBrickInside, DemoBrickIsUpdatedTwice)
{
    if (Env("NV_PASSWORD").empty())
        GTEST_SKIP() << "runs only when started by the demo brick's lab test, which names the password";
    for (int round = 1; round <= 2; ++round) {
        std::printf("UPDATE %d\n", round);
        ASSERT_TRUE(DiscoverRow(*m_dlg, m_clock, m_listed)) << "the brick was not listed for update " << round;
        const size_t boxes = m_ui.MessageBoxes().size();
        const CUpdateRun run = RunUpdate(m_ui, *m_dlg, m_clock, m_listed, Env("NV_PASSWORD"));
        ASSERT_TRUE(run.handed.has_value()) << "the update dialog did not open for update " << round;
        EXPECT_TRUE(HasLine(run.log, "Download Complete :)")) << "update " << round;
        ASSERT_FALSE(run.log.empty());
        EXPECT_EQ(run.log.back(), kSuccessLine) << "update " << round;
        EXPECT_EQ(run.button, "OK") << "update " << round;
        EXPECT_EQ(m_ui.MessageBoxes().size(), boxes + 1) << "the warning, and nothing else, in update " << round;
        EXPECT_FALSE(m_ui.ScriptRanOut());
    }
}

}  // namespace
