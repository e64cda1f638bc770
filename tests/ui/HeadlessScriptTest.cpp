// The headless back end's own promises: scripted users, a modal loop that can
// never hang, messages pumped from inside long handlers, timers on the fake
// clock, and what it records per window.
#include "platform/Clock.h"
#include "res/Template.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kMainTemplate = 102;

// Each test gets a fake clock starting at 5000 and the headless back end, both installed for the
// test's length; the scopes are declared after what they install, so they are undone first.
class HeadlessScript : public testing::Test {
protected:
    CFakeClock m_clock{5000};
    CScopedClock m_clockScope{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};
};

// Records cancels, commands and system-menu commands in order; clicking 1002 opens the About box
// modally from inside the command handler and keeps its result.
class CRecordingDlg : public CDialog {
public:
    explicit CRecordingDlg(int templateId) : CDialog(templateId) {}
    std::vector<std::string> m_events;
    int m_nestedResult = 0;

protected:
    void OnCancel() override
    {
        m_events.push_back("cancel");
        CDialog::OnCancel();
    }
    void OnCommand(int id, NvNotify code) override
    {
        m_events.push_back("command " + std::to_string(id));
        if (id == 1002 && code == NvNotify::Clicked) {
            CDialog about(IDD_ABOUTBOX, this);
            m_nestedResult = about.DoModal();
        }
        CDialog::OnCommand(id, code);
    }
    void OnSysCommand(int commandId) override { m_events.push_back("syscommand " + std::to_string(commandId)); }
};

// With an empty script, DoModal does not wait forever: it runs the dialog's own OnCancel, returns
// IDCANCEL and reports that the script ran out.
TEST_F(HeadlessScript, ModalLoopWithNobodyToCloseItCancelsAndSaysSo)
{
    CRecordingDlg dlg(kMainTemplate);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(m_ui.ScriptRanOut());
    EXPECT_EQ(dlg.m_events, std::vector<std::string>{"cancel"}) << "the dialog's own cancel handler ran";
}

// The click on disabled Start records no command; 1002 opens the About box, whose step finds the
// main dialog unreachable behind it; closing About with 1 returns IDOK, and the third step then
// closes the main dialog.
TEST_F(HeadlessScript, ScriptFollowsNestedDialogsAndReachesOnlyWhatAPersonCould)
{
    CRecordingDlg dlg(kMainTemplate);
    m_ui.WhenDialog(kMainTemplate, [](CHeadlessUi& ui, CDialog& d) {
        ui.Click(d, 1);      // Start is disabled: nothing happens
        ui.Click(d, 1002);   // opens the About box modally
    });
    m_ui.WhenDialog(IDD_ABOUTBOX, [&](CHeadlessUi& ui, CDialog& d) {
        EXPECT_EQ(ui.FindDialog(IDD_ABOUTBOX), &d);
        ui.Click(dlg, 2);   // the main dialog is behind the modal About box
        ui.Close(dlg);
        ui.Click(d, 1);
    });
    m_ui.WhenDialog(kMainTemplate, [](CHeadlessUi& ui, CDialog& d) { ui.Close(d); });

    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_nestedResult, IDOK);
    EXPECT_FALSE(m_ui.ScriptRanOut());
    EXPECT_TRUE(m_ui.ScriptEmpty());
    EXPECT_EQ(dlg.m_events, (std::vector<std::string>{"command 1002", "cancel"}));
}

// The step for the About box stays queued because that dialog never opens, so the main loop runs
// out of script instead of running the step.
TEST_F(HeadlessScript, AStepWaitingForAnotherDialogDoesNotRunInTheWrongOne)
{
    CRecordingDlg dlg(kMainTemplate);
    bool ran = false;
    m_ui.WhenDialog(IDD_ABOUTBOX, [&](CHeadlessUi&, CDialog&) { ran = true; });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(m_ui.ScriptRanOut());
}

// The update-dialog pattern: a handler works for a long time and pumps one
// message now and then; timers tick meanwhile, the user's Cancel lands, no
// tick reaches the dialog after it, and the dialog ends only once the
// handler has returned.
class CLongWorkDlg : public CDialog {
public:
    CLongWorkDlg() : CDialog(kMainTemplate) {}
    int m_ticks = 0;
    int m_ticksAtCancel = -1;
    int m_turnsAfterCancel = 0;

protected:
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetTimer(1, 100);
        EnableControl(1, true);
        return true;
    }
    void OnTimer(int) override { ++m_ticks; }
    void OnCancel() override
    {
        m_ticksAtCancel = m_ticks;
        CDialog::OnCancel();
    }
    // Works for 40 turns of 50 ms and pumps one message per turn; after the cancel it keeps
    // counting turns until the loop ends.
    void OnOK() override
    {
        for (int turn = 0; turn < 40; ++turn) {
            if (NvIsMessageWaiting())
                NvDispatchOneMessage();
            SleepMs(50);
            if (m_ticksAtCancel >= 0)
                ++m_turnsAfterCancel;
        }
    }
};

// Clicking Start enters OnOK, the script then lets 300 ms pass for the 100 ms timer, and the close
// lands inside the handler's pumping; 37 counts the turns from the one that delivered the cancel
// to the last.
TEST_F(HeadlessScript, MessagesPumpedInsideAHandlerRunTimersAndTheUsersCancel)
{
    CLongWorkDlg dlg;
    m_ui.WhenDialog(kMainTemplate, [](CHeadlessUi& ui, CDialog& d) { ui.Click(d, 1); });
    m_ui.ThenAdvance(300, 100);
    m_ui.Then([](CHeadlessUi& ui) { ui.Close(*ui.FindDialog(kMainTemplate)); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(m_ui.ScriptRanOut());
    EXPECT_GE(dlg.m_ticksAtCancel, 3) << "timers ticked while the handler pumped";
    EXPECT_EQ(dlg.m_ticks, dlg.m_ticksAtCancel) << "no tick after the dialog ended";
    EXPECT_EQ(dlg.m_turnsAfterCancel, 37) << "the handler ran to its end after the cancel";
}

// The inner dialog's loop uses only part of the scripted second, and the rest must go to the outer
// loop, so the clock moves exactly 1000 ms and the outer timer ticks at least 8 times.
TEST_F(HeadlessScript, ThenAdvanceGivesTheRestOfItsTimeToTheOuterDialog)
{
    // The inner dialog ends itself on its first 100 ms tick; the outer one
    // counts its own ticks for the rest of the second.
    class CInner : public CDialog {
    public:
        CInner() : CDialog(IDD_ABOUTBOX) {}
        bool OnInitDialog() override
        {
            SetTimer(1, 100);
            return true;
        }
        void OnTimer(int) override { EndDialog(IDOK); }
    };
    class COuter : public CDialog {
    public:
        COuter() : CDialog(kMainTemplate) {}
        int m_innerResult = 0;
        int m_ticks = 0;
        bool OnInitDialog() override
        {
            SetTimer(7, 100);
            return true;
        }
        void OnTimer(int) override
        {
            if (++m_ticks == 1) {
                CInner inner;
                m_innerResult = inner.DoModal();
            }
        }
    };
    const uint32_t start = GetTickCountMs();
    COuter outer;
    m_ui.ThenAdvance(1000, 10);
    m_ui.WhenDialog(kMainTemplate, [](CHeadlessUi& ui, CDialog& d) { ui.Close(d); });
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    EXPECT_EQ(outer.m_innerResult, IDOK);
    EXPECT_EQ(GetTickCountMs() - start, 1000u);
    EXPECT_GE(outer.m_ticks, 8);
    EXPECT_FALSE(m_ui.ScriptRanOut());
}

TEST_F(HeadlessScript, TimersKeepTheirPeriodAcrossTheClockWrap)
{
    // The clock is set 256 ms before the 32-bit counter wraps, so the 1000 ms timer falls due
    // after the wrap and needs a wrapping difference to fire on time.
    m_clock.Set(0xFFFFFF00u);
    CDialog dlg(kMainTemplate);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(dlg.SetTimer(1, 1000));
    m_clock.Advance(999);
    EXPECT_FALSE(NvIsMessageWaiting()) << "not due before its period";
    m_clock.Advance(1);
    EXPECT_TRUE(NvIsMessageWaiting());
    EXPECT_TRUE(NvDispatchOneMessage());
    EXPECT_FALSE(NvIsMessageWaiting()) << "fired once, not again at the same time";
    dlg.KillTimer(1);
    m_clock.Advance(5000);
    EXPECT_FALSE(NvIsMessageWaiting());
}

// Without a queued answer, MB_OK gets IDOK and MB_YESNO gets IDNO; each box is recorded with its
// text, caption, style and answer.
TEST_F(HeadlessScript, MessageBoxesAreRecordedWithDefaultAnswers)
{
    EXPECT_EQ(NvMessageBox("ERROR: Cannot Start Windows Sockets", "NVUPDATE", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(NvMessageBox("Upgrade now?", "OrvoUpdate", MB_YESNO), IDNO) << "nobody said yes";
    m_ui.AnswerNextMessageBox(IDYES);
    EXPECT_EQ(NvMessageBox("Upgrade now?", "OrvoUpdate", MB_YESNO), IDYES);
    ASSERT_EQ(m_ui.MessageBoxes().size(), 3u);
    const CHeadlessUi::ShownMessageBox& first = m_ui.MessageBoxes()[0];
    EXPECT_EQ(first.text, "ERROR: Cannot Start Windows Sockets");
    EXPECT_EQ(first.caption, "NVUPDATE");
    EXPECT_EQ(first.style, MB_OK | MB_ICONERROR);
    EXPECT_EQ(m_ui.MessageBoxes()[2].answer, IDYES);
}

// Choosing system menu item 16 before it is appended does nothing, so only the later choice is
// recorded; the two UpdateWindow calls give a repaint count of 2.
TEST_F(HeadlessScript, WindowRecordsWhatAPersonWouldSee)
{
    CRecordingDlg dlg(kMainTemplate);
    m_ui.WhenDialog(kMainTemplate, [](CHeadlessUi& ui, CDialog& d) {
        CHeadlessWindow* w = CHeadlessUi::WindowOf(d);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->IsShown());
        EXPECT_TRUE(w->IsModal());
        ui.ChooseSystemMenu(d, 16);   // not there yet: nothing happens
        ASSERT_TRUE(d.AppendSystemMenu(16, LoadStringResource(IDS_ABOUTBOX)));
        d.SetIcon(IDR_MAINFRAME);
        d.UpdateWindow();
        d.UpdateWindow();
        EXPECT_EQ(w->SystemMenu().size(), 1u);
        EXPECT_EQ(w->SystemMenu()[0].second, "&About NVUPDATE...");
        EXPECT_EQ(w->IconId(), IDR_MAINFRAME);
        EXPECT_EQ(w->RepaintCount(), 2);
        ui.ChooseSystemMenu(d, 16);
        ui.Close(d);
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.m_events, (std::vector<std::string>{"syscommand 16", "cancel"}));
}

// A posted quit ends DoModal with -1 and stays posted, so later dispatching and pumping both
// return false.
TEST_F(HeadlessScript, PostedQuitEndsTheModalLoopAndStaysPosted)
{
    CDialog dlg(kMainTemplate);
    m_ui.Then([](CHeadlessUi&) { NvPostQuitMessage(0); });
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(NvQuitPosted());
    EXPECT_FALSE(NvDispatchOneMessage());
    EXPECT_FALSE(NvPumpWaitingMessages());
}

} // namespace
