// Start on the paths that need no gateway: the warning, an empty or stale
// selection, a board in its RAM loader, a type-5 system, This Computer, the
// Internet target when no way reaches the system, and what happens after the update:
// the list emptied and, with "Shutdown When Done", the main dialog ended.
#include "StartFlowFixture.h"

#include "brick/FixBrickDlg.h"
#include "remote/ConnectDlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace startflowtest;

namespace {

class StartFlow : public StartFlowFixture {};

constexpr uint32_t kSomeAddress = 0x1400000A;   // 10.0.0.20

TEST_F(StartFlow, WarningIsAskedUnlessSubtype12OrOem)
{
    struct Case {
        const char* what;
        int templateId;
        uint8_t subtype;
        int answer;         // to the warning
        bool warned;
        bool updated;
    };
    const std::vector<Case> cases{
        {"general edition, accepted", IDD_NVUPDATE_DIALOG, 8, IDYES, true, true},
        {"general edition, declined", IDD_NVUPDATE_DIALOG, 8, IDNO, true, false},
        {"subtype 12", IDD_NVUPDATE_DIALOG, 12, 0, false, true},
        {"OEM edition", IDD_OEM_DIALOG, 8, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.templateId);
        // Type 5 is updated without a session, so no gateway is needed.
        ListAndSelect(CSystemEntry("PASS", kSomeAddress, 5000, kTypePassthrough, c.subtype));
        if (c.warned)
            m_ui.AnswerNextMessageBox(c.answer);
        if (c.updated)
            CancelNextUpdate();
        m_seen.reset();
        const size_t boxesBefore = m_ui.MessageBoxes().size();

        m_dlg->OnStart();

        EXPECT_FALSE(m_ui.ScriptRanOut()) << "no dialog ran that the script did not expect";
        EXPECT_TRUE(m_ui.ScriptEmpty());
        const size_t boxes = m_ui.MessageBoxes().size() - boxesBefore;
        if (c.warned) {
            ASSERT_EQ(boxes, 1u);
            EXPECT_EQ(m_ui.MessageBoxes().back().text, kWarning);
            EXPECT_EQ(m_ui.MessageBoxes().back().style, unsigned{MB_YESNO | MB_ICONERROR});
        } else {
            EXPECT_EQ(boxes, 0u);
        }
        ASSERT_EQ(m_seen.has_value(), c.updated);
        if (c.updated) {
            EXPECT_EQ(m_seen->entry.name, "PASS");
            EXPECT_EQ(m_seen->entry.type, kTypePassthrough);
            EXPECT_EQ(m_seen->entry.subtype, c.subtype);
            EXPECT_FALSE(m_seen->loggedIn) << "type 5 is updated without a connection";
            EXPECT_EQ(m_seen->mainBusy, 1);
            EXPECT_EQ(m_seen->shutdownWhenDone, c.templateId == IDD_NVUPDATE_DIALOG);
            EXPECT_EQ(m_dlg->busy, 0);
            EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 0) << "the list is emptied after the update";
            EXPECT_EQ(MainDialogEnded(), c.templateId == IDD_NVUPDATE_DIALOG) << "Shutdown When Done";
        } else {
            // Declined: the list stays, and so does the new, unconnected session.
            ASSERT_EQ(m_dlg->m_listSystems.GetCount(), 1);
            EXPECT_EQ(Listed(0)->name, "PASS");
            ASSERT_NE(g_pServer, nullptr);
            EXPECT_FALSE(g_pServer->IsConnected());
            EXPECT_FALSE(MainDialogEnded());
        }
        Close();
    }
}

TEST_F(StartFlow, NothingHappensWithoutALiveSelection)
{
    struct Case {
        const char* what;
        bool select;
        bool expireFirst;   // the selected entry goes silent for more than 30 s
    };
    const std::vector<Case> cases{
        {"nothing selected", false, false},
        {"the selected entry has expired", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        const CSystemEntry system("ALPHA", kSomeAddress, 5000, kTypeWinCeX86, 8);
        if (c.select) {
            ListAndSelect(system);
        } else {
            const int index = m_dlg->m_listSystems.AddString("ALPHA");
            m_dlg->m_listSystems.SetItemDataPtr(index, new CSystemEntry(system));
        }
        // A previous Start's session and the tick's loader finder.
        g_pServer = new CNVServer();
        m_dlg->OnTimer(ID_DISCOVERY_TIMER);
        ASSERT_NE(m_dlg->m_pLoaderFinder, nullptr);
        if (c.expireFirst) {
            m_clock.Advance(kEntryLifetimeMs + 1);
            m_dlg->OnTimer(ID_DISCOVERY_TIMER);
            ASSERT_EQ(m_dlg->m_listSystems.GetCount(), 0);
            ASSERT_TRUE(m_dlg->IsControlEnabled(IDOK)) << "Start stays enabled, as the case needs";
        }
        const int listed = m_dlg->m_listSystems.GetCount();

        m_dlg->OnStart();

        EXPECT_TRUE(m_ui.MessageBoxes().empty());
        EXPECT_FALSE(m_ui.ScriptRanOut()) << "no dialog was opened";
        EXPECT_EQ(g_pServer, nullptr) << "the old session and the new one are gone";
        EXPECT_EQ(m_dlg->m_pLoaderFinder, nullptr);
        EXPECT_EQ(m_dlg->m_listSystems.GetCount(), listed);
        EXPECT_FALSE(MainDialogEnded());
        Close();
    }
}

TEST_F(StartFlow, RamLoaderCancelledInTheBrickTypeDialogReturnsUnchanged)
{
    Open();
    ListAndSelect(CSystemEntry("RAM LOADER(10.0.0.20)", kSomeAddress, 80, kTypeRamLoader, 255));
    bool brickTypeShown = false;
    m_ui.WhenDialog(IDD_FIX_BRICK, [&](CHeadlessUi& ui, CDialog& dialog) {
        brickTypeShown = true;
        ui.Click(dialog, IDCANCEL);
    });

    m_dlg->OnStart();

    EXPECT_TRUE(brickTypeShown);
    EXPECT_FALSE(m_ui.ScriptRanOut()) << "no update dialog";
    EXPECT_TRUE(m_ui.MessageBoxes().empty()) << "a board in its loader gets no warning";
    ASSERT_EQ(m_dlg->m_listSystems.GetCount(), 1);
    EXPECT_EQ(Listed(0)->type, kTypeRamLoader);
    EXPECT_EQ(Listed(0)->subtype, 255);
    EXPECT_EQ(Listed(0)->brickKind, 0);
    ASSERT_NE(g_pServer, nullptr) << "the new session stays current";
    EXPECT_FALSE(MainDialogEnded());
}

// A loader entry expires 30 s after it was listed, and the discovery timer
// keeps running while the brick-type dialog is open: the flow must not work
// on the list item's record, which is gone by the time OK is pressed.
TEST_F(StartFlow, RamLoaderChosenAfterItsListItemExpiredIsUpdated)
{
    Open();
    ListAndSelect(CSystemEntry("RAM LOADER(10.0.0.20)", kSomeAddress, 80, kTypeRamLoader, 255));
    int listedWhenChosen = -1;
    m_ui.WhenDialog(IDD_FIX_BRICK, [&](CHeadlessUi& ui, CDialog& dialog) {
        m_clock.Advance(kEntryLifetimeMs + 1);
        ui.RunDueTimers();
        listedWhenChosen = m_dlg->m_listSystems.GetCount();
        const std::vector<std::string> lines = CHeadlessUi::WindowOf(dialog)->ListLines(IDC_BRICK_TYPES);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "Serial")
                ui.Select(dialog, IDC_BRICK_TYPES, static_cast<int>(i));
        }
        ui.Click(dialog, IDOK);
    });
    CancelNextUpdate();

    m_dlg->OnStart();

    EXPECT_EQ(listedWhenChosen, 0) << "the entry expired while the dialog was open";
    ASSERT_TRUE(m_seen.has_value());
    EXPECT_EQ(m_seen->entry.address, kSomeAddress);
    EXPECT_EQ(m_seen->entry.brickKind, 7);
    EXPECT_EQ(m_seen->entry.type, 5);
    EXPECT_EQ(m_seen->entry.subtype, 0);
    EXPECT_TRUE(m_seen->firstStepFlashes) << "the brick's plan starts with the flash step";
    EXPECT_FALSE(m_seen->loggedIn);
    EXPECT_TRUE(m_ui.MessageBoxes().empty());
    EXPECT_TRUE(MainDialogEnded());
}

TEST_F(StartFlow, ThisComputerIsUpdatedAsLocalMachineWithoutASession)
{
    Open();
    ListAndSelect(CSystemEntry("ALPHA", kSomeAddress, 5000, kTypeWinCeX86, 8));
    m_ui.Click(*m_dlg, IDC_TARGET_THIS_COMPUTER);
    CancelNextUpdate();

    m_ui.Click(*m_dlg, IDOK);

    ASSERT_TRUE(m_seen.has_value());
    EXPECT_EQ(m_seen->entry.name, "LOCALMACHINE");
    EXPECT_EQ(m_seen->entry.address, 0u);
    EXPECT_EQ(m_seen->entry.port, 0);
    EXPECT_EQ(m_seen->entry.type, kTypeLocalMachine);
    EXPECT_EQ(m_seen->entry.subtype, 0);
    EXPECT_FALSE(m_seen->loggedIn);
    EXPECT_TRUE(m_ui.MessageBoxes().empty()) << "This Computer is updated without the warning";
    EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 0);
    EXPECT_TRUE(MainDialogEnded());
    // The entry made for This Computer is freed by the flow (LeakSanitizer).
}

TEST_F(StartFlow, InternetTargetFailsCleanlyAfterShowingTheConnectingDialog)
{
    for (const char* name : {"far.example.net", "192.168.1.20:5000"}) {
        SCOPED_TRACE(name);
        Open();
        ListAndSelect(CSystemEntry("ALPHA", kSomeAddress, 5000, kTypeWinCeX86, 8));
        m_ui.Click(*m_dlg, IDC_TARGET_INTERNET);
        m_ui.Type(*m_dlg, IDC_SYSTEM_NAME, name);
        m_ui.AnswerNextMessageBox(IDYES);
        const uint32_t before = GetTickCountMs();
        const size_t boxesBefore = m_ui.MessageBoxes().size();

        m_ui.Click(*m_dlg, IDOK);

        EXPECT_GE(GetTickCountMs() - before, 5000u) << "the last line stays for 5 s";
        EXPECT_EQ(m_ui.FindDialog(IDD_CONNECTING), nullptr) << "the connecting dialog is closed";
        EXPECT_EQ(m_ui.MessageBoxes().size() - boxesBefore, 1u) << "the warning, and no message box of its own";
        EXPECT_FALSE(m_ui.ScriptRanOut()) << "no update dialog";
        EXPECT_EQ(g_pServer, nullptr);
        EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 1);
        EXPECT_FALSE(MainDialogEnded());
        Close();
    }
}

// Run modally, as the program does: with "Shutdown When Done" ticked the
// update ends the main dialog with result 0; without it the dialog stays
// open with an empty list until the user closes it.
TEST_F(StartFlow, ShutdownWhenDoneEndsTheMainDialog)
{
    for (const bool shutdown : {true, false}) {
        SCOPED_TRACE(shutdown ? "ticked" : "not ticked");
        m_dlg = std::make_unique<CNVUPDATEDlg>(IDD_NVUPDATE_DIALOG, std::vector<NvIpAddrRow>{});
        int listedAfterwards = -1;
        m_ui.WhenDialog(IDD_NVUPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& dialog) {
            ListAndSelect(CSystemEntry("PASS", kSomeAddress, 5000, kTypePassthrough, 12));
            if (!shutdown)
                ui.Click(dialog, IDC_SHUTDOWN_WHEN_DONE);
            ui.Click(dialog, IDOK);
        });
        CancelNextUpdate();
        // Only without the box does the user have to close the main dialog;
        // a dialog left open with nothing scripted would end as cancelled.
        if (!shutdown) {
            m_ui.WhenDialog(IDD_NVUPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& dialog) {
                listedAfterwards = m_dlg->m_listSystems.GetCount();
                ui.Close(dialog);
            });
        }

        const int result = m_dlg->DoModal();

        ASSERT_TRUE(m_seen.has_value());
        EXPECT_EQ(m_seen->shutdownWhenDone, shutdown);
        EXPECT_FALSE(m_ui.ScriptRanOut());
        EXPECT_TRUE(m_ui.ScriptEmpty());
        EXPECT_EQ(result, shutdown ? 0 : IDCANCEL);
        if (!shutdown) {
            EXPECT_EQ(listedAfterwards, 0);
        }
        m_dlg.reset();
        m_seen.reset();
    }
}

}  // namespace
