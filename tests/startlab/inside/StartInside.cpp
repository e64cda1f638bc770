// Start, headless, inside the lab's pc namespace: the main dialog's real ping
// sockets find the simulated system on s1, and Start logs into the address
// and port it announced, first with a mistyped password and then with the
// right one. The update dialog is cancelled once it has opened.
//
// Started by StartLabTest.cpp with NV_LAB_INSIDE=1 and s1's address and
// gateway port in the environment; on its own it skips.
#include "app/NVUPDATEDlg.h"

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "protocol/NVServer.h"
#include "ui/headless/HeadlessUi.h"
#include "update/UpdateDlg.h"

#include "labsupport/CurrentRelease.h"
#include "labsupport/LabInside.h"
#include "labsupport/MainDialogInside.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <optional>
#include <string>

namespace {

TEST(Inside, DiscoveredSystemIsLoggedIntoWithTheTypedPassword)
{
    if (Env("NV_LAB_INSIDE") != "1")
        GTEST_SKIP() << "runs only when started inside the lab by the lab tests";
    ASSERT_FALSE(NvInHostNetwork()) << "must run in the lab's pc namespace";

    CFakeClock clock(100000);
    clock.SetRealSliceMs(20);
    CScopedClock clockScope(&clock);
    // Start updates only from a folder that holds a release.
    CCurrentRelease release;
    ASSERT_TRUE(release.Ok());
    CHeadlessUi ui;
    CScopedUiBackend uiScope(&ui);
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG);
    ASSERT_TRUE(dlg.Create());

    const std::string listed = "KITCHEN (" + Env("NV_S1_ADDR") + ":" + Env("NV_S1_PORT") + ")";
    ASSERT_TRUE(DiscoverRow(dlg, clock, listed)) << "the system was not discovered";

    // A mistyped password: the error, and the list is kept.
    ui.Select(dlg, IDC_LIST_SYSTEMS, FindItem(dlg.m_listSystems, listed));
    ui.Type(dlg, IDC_PASSWORD, "lab-pW");
    ui.AnswerNextMessageBox(IDYES);
    ui.Click(dlg, IDOK);
    ASSERT_EQ(ui.MessageBoxes().size(), 2u);
    EXPECT_EQ(ui.MessageBoxes()[1].text, "ERROR: Cannot Create Connection to System");
    EXPECT_EQ(g_pServer, nullptr);
    ASSERT_NE(FindItem(dlg.m_listSystems, listed), LB_ERR);

    // The right one: logged in, version accepted, the update dialog opened
    // for the discovered entry.
    std::optional<CSystemEntry> handed;
    bool loggedIn = false;
    ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& script, CDialog& update) {
        handed.emplace(static_cast<CUpdateDlg&>(update).GetSystemEntry());
        loggedIn = g_pServer != nullptr && g_pServer->IsConnected();
        script.Click(update, IDCANCEL);
    });
    ui.Select(dlg, IDC_LIST_SYSTEMS, FindItem(dlg.m_listSystems, listed));
    ui.Type(dlg, IDC_PASSWORD, "lab-pw");
    ui.AnswerNextMessageBox(IDYES);
    ui.Click(dlg, IDOK);

    ASSERT_TRUE(handed.has_value()) << "the update dialog did not open";
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(handed->name, "KITCHEN");
    EXPECT_EQ(handed->address, inet_addr(Env("NV_S1_ADDR").c_str()));
    EXPECT_EQ(std::to_string(handed->port), Env("NV_S1_PORT"));
    EXPECT_EQ(ui.MessageBoxes().size(), 3u) << "the second warning only";
    EXPECT_EQ(dlg.m_listSystems.GetCount(), 0) << "the list is emptied after the update";
    EXPECT_FALSE(ui.ScriptRanOut());

    dlg.OnCancel();
    dlg.DestroyWindow();
}

}  // namespace
