// Start on a listed brick, headless, inside the lab's pc namespace: the main
// dialog's real ping sockets list the simulated brick on s1, and Start sends
// it to the update dialog without a session; the update dialog runs the flash
// step against the brick to its success line.
//
// Started by StartBrickLabTest.cpp with NV_LAB_INSIDE=1, the brick's name,
// address and gateway port and the release folder in the environment; on its
// own it skips.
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

TEST(StartBrickInside, ListedBrickIsFlashedWithoutASession)
{
    if (Env("NV_LAB_INSIDE") != "1")
        GTEST_SKIP() << "runs only when started inside the lab by the lab tests";
    ASSERT_FALSE(NvInHostNetwork()) << "must run in the lab's pc namespace";
    ASSERT_TRUE(NvSetCurrentFolder(Env("NV_RELEASE")));

    // Moved ahead past the update's 5 s first tick.
    CAcceleratedClock clock;
    CScopedClock clockScope(&clock);
    CHeadlessUi ui;
    CScopedUiBackend uiScope(&ui);
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG);
    ASSERT_TRUE(dlg.Create());

    const std::string listed = Env("NV_BRICK_NAME") + " (" + Env("NV_S1_ADDR") + ":" + Env("NV_S1_PORT") + ")";
    ASSERT_TRUE(DiscoverRow(dlg, clock, listed)) << "the brick was not discovered";

    // The update dialog: what it was handed is noted, then its timer runs
    // until button 2 no longer reads "Cancel", bounded in real time. The
    // clock runs in real time too, so the dialog's own loop also fires its
    // timer; "Shutdown When Done" is off so that the end state stays to be
    // read.
    std::optional<CSystemEntry> handed;
    bool sessionConnected = true;
    std::vector<std::string> log;
    std::string button;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::function<void(CHeadlessUi&, CDialog&)> watch = [&](CHeadlessUi& script, CDialog& update) {
        if (!handed) {
            handed.emplace(static_cast<CUpdateDlg&>(update).GetSystemEntry());
            sessionConnected = g_pServer != nullptr && g_pServer->IsConnected();
            clock.Advance(CUpdateDlg::kFirstTickMs);
        }
        SleepMs(CUpdateDlg::kTickMs);
        script.RunDueTimers();
        log = CHeadlessUi::WindowOf(update)->ListLines(IDC_UPDATE_LOG);
        button = update.GetControlText(IDCANCEL);
        if (button != "Cancel") {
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
    ui.Click(dlg, IDC_SHUTDOWN_WHEN_DONE);
    ui.AnswerNextMessageBox(IDYES);
    ui.Click(dlg, IDOK);

    for (const std::string& line : log)
        std::printf("LOG: %s\n", line.c_str());
    ASSERT_TRUE(handed.has_value()) << "the update dialog did not open";
    EXPECT_EQ(handed->name, Env("NV_BRICK_NAME"));
    EXPECT_EQ(handed->type, kTypePassthrough);
    EXPECT_EQ(handed->address, inet_addr(Env("NV_S1_ADDR").c_str()));
    EXPECT_FALSE(sessionConnected) << "a brick is updated without a session";
    ASSERT_EQ(ui.MessageBoxes().size(), 1u) << "the warning, and nothing else";
    EXPECT_EQ(ui.MessageBoxes()[0].style, unsigned{MB_YESNO | MB_ICONERROR});

    EXPECT_NE(std::find(log.begin(), log.end(), "Download Complete :)"), log.end());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "System Upgrade to 5.2 Build 737.0 Rel successful");
    EXPECT_EQ(button, "OK");
    EXPECT_TRUE(ui.ScriptEmpty());
    EXPECT_FALSE(ui.ScriptRanOut());

    EXPECT_EQ(dlg.m_listSystems.GetCount(), 0) << "the list is emptied after the update";
    EXPECT_FALSE(CHeadlessUi::WindowOf(dlg)->HasEnded()) << "without Shutdown When Done the main dialog stays";

    dlg.OnCancel();
    dlg.DestroyWindow();
}

}  // namespace
