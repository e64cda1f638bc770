/*
 * Tests the main dialog of both editions through the headless UI backend and a fake clock. Each
 * test opens the dialog as a window from a template id, then drives it by selecting, clicking and
 * typing, and checks the target mode, which controls are enabled, the bound strings and how the
 * editions differ. Systems are put in the list by hand, each item owning a heap record. TearDown
 * cancels before destroying so those records are freed. The table-driven tests call it themselves
 * after each case, so every case opens a fresh dialog.
 */
#include "app/NVUPDATEDlg.h"

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Interfaces.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// A main dialog of either edition, open as a window, with no ping sockets.
class MainDialogTest : public ::testing::Test {
protected:
    void Open(int templateId)
    {
        // An empty address-row list gives the dialog no ping sockets, so nothing is discovered and
        // the list holds only what List adds.
        m_dlg = std::make_unique<CNVUPDATEDlg>(templateId, std::vector<NvIpAddrRow>{});
        ASSERT_TRUE(m_dlg->Create());
    }
    void TearDown() override
    {
        // The IsWindow check lets TearDown run twice, once at the end of a case and again from
        // gtest after the test body, without touching a destroyed window.
        if (m_dlg && m_dlg->IsWindow()) {
            m_dlg->OnCancel();   // frees the records of the list
            m_dlg->DestroyWindow();
        }
    }
    // Lists a system the way discovery does: the item owns its record.
    void List(const char* name, const char* text)
    {
        const int index = m_dlg->m_listSystems.AddString(text);
        ASSERT_NE(index, LB_ERR);
        // Each call allocates a record that the list item owns; a Cancel, here or in TearDown,
        // must free it, which CancelFreesEveryRecordAndEndsTheDialog checks.
        m_dlg->m_listSystems.SetItemDataPtr(index, new CSystemEntry(name, 0x1400000A, 5000, 6, 8));
    }

    // Members are destroyed in reverse order, so the clock and UI backend installed here outlive
    // m_dlg, declared last.
    CFakeClock m_clock{1000};
    CScopedClock m_scopedClock{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_backend{&m_ui};
    std::unique_ptr<CNVUPDATEDlg> m_dlg;
};

TEST_F(MainDialogTest, TargetModesEnableControlsAndStart)
{
    struct Case {
        const char* what;
        int templateId;
        bool select;                 // select the listed system first
        std::vector<int> radios;     // then click these
        std::vector<std::string> typed;  // then type these into System Name
        // As the cases show, radio 1002 gives 0 (local), 1003 gives 1 (internet) and 1010 gives 2
        // (this computer).
        int target;
        bool list, name, password, start;
        const char* systemName;
    };
    // Start is enabled only when the target has somewhere to go: a selected system for local, a
    // non-empty typed name for internet, always for this computer. Erasing the typed text disables
    // it again.
    const std::vector<Case> cases{
        {"local, nothing selected", 102, false, {}, {}, 0, true, false, true, false, ""},
        {"local, system selected", 102, true, {}, {}, 0, true, false, true, true, "ALPHA"},
        {"internet, no name", 102, false, {1003}, {}, 1, false, true, true, false, ""},
        {"internet, name typed", 102, false, {1003}, {"far.example.net"}, 1, false, true, true, true, "far.example.net"},
        {"internet, name typed then erased", 102, false, {1003}, {"far", ""}, 1, false, true, true, false, ""},
        {"internet after a selection keeps its name", 102, true, {1003}, {}, 1, false, true, true, true, "ALPHA"},
        {"this computer", 102, false, {1010}, {}, 2, false, false, false, true, ""},
        {"back to local keeps the selection", 102, true, {1010, 1002}, {}, 0, true, false, true, true, "ALPHA"},
        {"OEM, nothing selected", 132, false, {}, {}, 0, true, false, false, false, ""},
        {"OEM, system selected", 132, true, {}, {}, 0, true, false, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.templateId);
        List("ALPHA", "ALPHA (10.0.0.20:5000)");
        if (c.select)
            m_ui.Select(*m_dlg, IDC_LIST_SYSTEMS, 0);
        for (int radio : c.radios)
            m_ui.Click(*m_dlg, radio);
        for (const std::string& text : c.typed)
            m_ui.Type(*m_dlg, IDC_SYSTEM_NAME, text);

        EXPECT_EQ(m_dlg->m_nTarget, c.target);
        EXPECT_EQ(m_dlg->IsControlEnabled(IDC_LIST_SYSTEMS), c.list);
        EXPECT_EQ(m_dlg->IsControlEnabled(IDC_SYSTEM_NAME), c.name);
        EXPECT_EQ(m_dlg->IsControlEnabled(IDC_PASSWORD), c.password);
        EXPECT_EQ(m_dlg->IsControlEnabled(IDOK), c.start);
        // Only the general template's name binding is compared; the OEM rows list "" but it is
        // never checked.
        if (c.templateId == IDD_NVUPDATE_DIALOG) {
            EXPECT_EQ(m_dlg->m_strSystemName, c.systemName);
            EXPECT_EQ(m_dlg->GetControlText(IDC_SYSTEM_NAME), c.systemName);
        }
        // Closing here frees this case's list record before the next Open replaces m_dlg.
        TearDown();
    }
}

TEST_F(MainDialogTest, EditionsDifferInTitleControlsAndShutdown)
{
    struct Case {
        int templateId;
        const char* title;
        bool targetControls;
        int shutdownWhenDone;
    };
    const std::array<Case, 2> cases{{
        {IDD_NVUPDATE_DIALOG, "OrvoUpdate : 5.2 Build 737.0 Rel", true, 1},
        {IDD_OEM_DIALOG, "Wavedial Update", false, 0},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Open(c.templateId);
        EXPECT_EQ(m_dlg->IsOem(), c.templateId == IDD_OEM_DIALOG);
        EXPECT_EQ(m_dlg->GetWindowText(), c.title);
        // The general edition starts with shutdownWhenDone at 1 and the OEM edition at 0; the next
        // checks show the check box, where present, mirrors it.
        EXPECT_EQ(m_dlg->shutdownWhenDone, c.shutdownWhenDone);
        for (int id : {IDC_TARGET_LOCAL, IDC_TARGET_INTERNET, IDC_TARGET_THIS_COMPUTER, IDC_SYSTEM_NAME, IDC_PASSWORD,
                       IDC_SHUTDOWN_WHEN_DONE})
            EXPECT_EQ(m_dlg->HasControl(id), c.targetControls) << "control " << id;
        EXPECT_EQ(m_dlg->GetCheck(IDC_SHUTDOWN_WHEN_DONE), c.shutdownWhenDone == 1);
        // The OEM template has no target radios, so there the expectation holds through
        // !targetControls.
        EXPECT_TRUE(m_dlg->GetCheck(IDC_TARGET_LOCAL) || !c.targetControls);

        // Both editions: the list, the two buttons, the About entry, the
        // icon and the one-second discovery timer.
        EXPECT_TRUE(m_dlg->HasControl(IDC_LIST_SYSTEMS));
        EXPECT_EQ(m_dlg->GetControlText(IDOK), "Start");
        EXPECT_EQ(m_dlg->GetControlText(IDCANCEL), "Cancel");
        const CHeadlessWindow* window = CHeadlessUi::WindowOf(*m_dlg);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->SystemMenu().size(), 1u);
        EXPECT_EQ(window->SystemMenu()[0].first, IDM_ABOUTBOX);
        EXPECT_EQ(window->SystemMenu()[0].second, "&About NVUPDATE...");
        EXPECT_EQ(window->IconId(), 128);
        EXPECT_EQ(window->TimerPeriod(ID_DISCOVERY_TIMER), 1000u);
        TearDown();
    }
}

TEST_F(MainDialogTest, ShutdownWhenDoneFollowsTheCheckBox)
{
    Open(IDD_NVUPDATE_DIALOG);
    m_ui.Click(*m_dlg, IDC_SHUTDOWN_WHEN_DONE);
    m_dlg->UpdateData(true);
    // The box started checked, so one click clears it, and UpdateData(true) copies the control
    // back into the member, giving 0.
    EXPECT_EQ(m_dlg->shutdownWhenDone, 0);
}

TEST_F(MainDialogTest, ChangingTargetKeepsATypedPassword)
{
    Open(IDD_NVUPDATE_DIALOG);
    m_ui.Type(*m_dlg, IDC_PASSWORD, "s3cret");
    m_ui.Click(*m_dlg, IDC_TARGET_INTERNET);
    EXPECT_EQ(m_dlg->GetControlText(IDC_PASSWORD), "s3cret");
    EXPECT_EQ(m_dlg->m_strPassword, "s3cret");
}

TEST_F(MainDialogTest, CancelFreesEveryRecordAndEndsTheDialog)
{
    // Run modally, as the program does; LeakSanitizer reports any record left.
    m_dlg = std::make_unique<CNVUPDATEDlg>(IDD_NVUPDATE_DIALOG, std::vector<NvIpAddrRow>{});
    std::vector<void*> dataAfterCancel;
    // The script runs once DoModal shows the dialog; it reads the item data after Cancel, while
    // the items still exist, to see every record pointer cleared.
    m_ui.WhenDialog(IDD_NVUPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog&) {
        List("BETA", "BETA (10.0.0.21:5000)");
        List("ALPHA", "ALPHA (10.0.0.20:5000)");
        List("GAMMA", "GAMMA (10.0.0.22:5000)");
        ui.Click(*m_dlg, IDCANCEL);
        for (int i = 0; i < m_dlg->m_listSystems.GetCount(); ++i)
            dataAfterCancel.push_back(m_dlg->m_listSystems.GetItemDataPtr(i));
    });
    EXPECT_EQ(m_dlg->DoModal(), IDCANCEL);
    EXPECT_FALSE(m_ui.ScriptRanOut());
    ASSERT_EQ(dataAfterCancel.size(), 3u);
    for (void* data : dataAfterCancel)
        EXPECT_EQ(data, nullptr);
}

TEST_F(MainDialogTest, SystemMenuEntryOpensTheAboutBox)
{
    Open(IDD_OEM_DIALOG);
    std::string caption;
    m_ui.WhenDialog(IDD_ABOUTBOX, [&](CHeadlessUi& ui, CDialog& about) {
        caption = about.GetWindowText();
        ui.Click(about, IDOK);
    });
    m_ui.ChooseSystemMenu(*m_dlg, IDM_ABOUTBOX);
    EXPECT_EQ(caption, "About NVUPDATE");
    EXPECT_FALSE(m_ui.ScriptRanOut());
    // Closing the About box with OK leaves the main dialog open.
    EXPECT_TRUE(m_dlg->IsWindow());
}

}  // namespace
