// The dialog framework's contract, run against every back end: what the
// program's dialogs rely on must behave the same headless and on screen.
#include "UiDriver.h"

#include "platform/Clock.h"
#include "res/Template.h"
#include "ui/Backend.h"
#include "ui/Dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

// Template 102 is the main dialog, with window text "OrvoUpdate" and controls 1001 to 1013;
// template 129 is the connect dialog, with list 1006 and window text "Connecting to Norvane
// System", as the tests below check.
constexpr int kMainTemplate = 102;
constexpr int kConnectTemplate = 129;

// A dialog on the general main template with the same data exchange the
// program's main dialog does.
class CExchangeDlg : public CDialog {
public:
    CExchangeDlg() : CDialog(kMainTemplate) {}
    CListBox m_list;
    std::string m_name;
    std::string m_password;
    // Radio index for the group that starts at 1002: 0 checks 1002, 1 checks 1003 and 2 checks
    // 1010, as RadioGroupIsExclusiveAndExchangesItsIndex shows.
    int m_target = 0;
    // Starts at 1 so that check box 1012 is checked after Create unless a test clears it first.
    int m_shutdown = 1;

protected:
    // Runs when Create writes the members to the controls and again on each UpdateData;
    // UpdateData(true) reads the controls back into the members.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, 1001, m_list);
        DDX_Text(dx, 1004, m_name);
        DDX_Text(dx, 1005, m_password);
        DDX_Radio(dx, 1002, m_target);
        DDX_Check(dx, 1012, m_shutdown);
    }
};

TEST_P(UiContract, TemplateBecomesControlsWithTextsAndEnabling)
{
    CDialog dlg(kMainTemplate);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetWindowText(), "OrvoUpdate");
    struct Expect {
        int id;
        const char* text;
        bool enabled;
    };
    // Start (id 1) is the only control here that the template creates disabled; the two edit boxes
    // 1004 and 1005 start empty.
    constexpr std::array<Expect, 9> kExpected{{
        {1002, "Local Network", true},
        {1003, "Internet", true},
        {1010, "This Computer", true},
        {1013, "System Name", true},
        {1004, "", true},
        {1005, "", true},
        {1, "Start", false},
        {2, "Cancel", true},
        {1012, "Shutdown When Done", true},
    }};
    for (const Expect& e : kExpected) {
        SCOPED_TRACE(e.id);
        EXPECT_TRUE(dlg.HasControl(e.id));
        EXPECT_EQ(dlg.GetControlText(e.id), e.text);
        EXPECT_EQ(dlg.IsControlEnabled(e.id), e.enabled);
    }
    // List 1001 has no text to compare, so only its presence is checked; 1006 belongs to the
    // connect template, and -1 never names a control.
    EXPECT_TRUE(dlg.HasControl(1001));
    EXPECT_FALSE(dlg.HasControl(1006));
    EXPECT_FALSE(dlg.HasControl(-1));

    // Enabling and texts set at run time must override what the template gave.
    dlg.EnableControl(1, true);
    dlg.EnableControl(1001, false);
    dlg.SetControlText(2, "OK");
    EXPECT_TRUE(dlg.IsControlEnabled(1));
    EXPECT_FALSE(dlg.IsControlEnabled(1001));
    EXPECT_EQ(dlg.GetControlText(2), "OK");
    dlg.SetWindowText("OrvoUpdate : 5.2 Build 737.0 Rel");
    EXPECT_EQ(dlg.GetWindowText(), "OrvoUpdate : 5.2 Build 737.0 Rel");
    dlg.DestroyWindow();
}

TEST_P(UiContract, SortedListInsertsInCaseInsensitiveOrderAndDataTravelsWithItems)
{
    CExchangeDlg dlg;
    ASSERT_TRUE(dlg.Create());
    CListBox& list = dlg.m_list;
    ASSERT_TRUE(list.IsBound());
    struct Add {
        const char* text;
        int index;
    };
    // Each insert returns where the string went; upper and lower case sort together.
    constexpr std::array<Add, 5> kAdds{{
        {"delta (10.0.0.4:5000)", 0},
        {"Bravo (10.0.0.2:5000)", 0},
        {"charlie (10.0.0.3:5000)", 1},
        {"ALPHA (10.0.0.1:5000)", 0},
        {"echo (10.0.0.5:5000)", 4},
    }};
    // Each item's data points at the slot of its insert, so the pointer minus tags.data() gives
    // back the insert index after sorting has moved the items.
    std::array<int, kAdds.size()> tags{};
    for (size_t i = 0; i < kAdds.size(); ++i) {
        const int at = list.AddString(kAdds[i].text);
        EXPECT_EQ(at, kAdds[i].index) << kAdds[i].text;
        ASSERT_NE(list.SetItemDataPtr(at, &tags[i]), LB_ERR);
    }
    ASSERT_EQ(list.GetCount(), 5);
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::string text = list.GetText(i);
        const int* tag = static_cast<int*>(list.GetItemDataPtr(i));
        ASSERT_NE(tag, nullptr);
        // The text stored at that insert index must equal the text now shown at i, or sorting
        // moved the string without its data.
        EXPECT_EQ(kAdds[static_cast<size_t>(tag - tags.data())].text, text) << "data left its item at " << i;
    }
    EXPECT_EQ(list.GetText(0), "ALPHA (10.0.0.1:5000)");
    EXPECT_EQ(list.GetText(4), "echo (10.0.0.5:5000)");

    // The selection and data stay with their items when others come and go.
    ASSERT_EQ(list.SetCurSel(2), 2);
    // Before this the list is ALPHA, Bravo, charlie, delta, echo with charlie selected at 2;
    // deleting index 0 returns the remaining count 4, and the selection follows charlie down to 1.
    EXPECT_EQ(list.DeleteString(0), 4);
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_EQ(list.GetText(1), "charlie (10.0.0.3:5000)");
    // Discovery lists new systems while the user has one selected: Start must
    // still take the one the user chose.
    EXPECT_EQ(list.AddString("aardvark (10.0.0.6:5000)"), 0);
    // aardvark sorts first, so charlie moves from 1 to 2 and the selection moves with it.
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_EQ(list.GetText(list.GetCurSel()), "charlie (10.0.0.3:5000)");
    // zulu sorts last among six items, so it lands at 5 and the selection stays at 2.
    EXPECT_EQ(list.AddString("zulu (10.0.0.7:5000)"), 5);
    EXPECT_EQ(list.GetCurSel(), 2);
    // Each delete returns the count left: 5, then 4, which brings charlie back to index 1.
    EXPECT_EQ(list.DeleteString(5), 5);
    EXPECT_EQ(list.DeleteString(0), 4);
    EXPECT_EQ(list.GetText(list.GetCurSel()), "charlie (10.0.0.3:5000)");
    // Passing -1 clears the selection, and the call reports LB_ERR rather than an index.
    EXPECT_EQ(list.SetCurSel(-1), LB_ERR);
    EXPECT_EQ(list.GetCurSel(), LB_ERR);

    // Out-of-range requests fail without touching anything.
    EXPECT_EQ(list.DeleteString(4), LB_ERR);
    // Four items remain (Bravo, charlie, delta, echo), so 4 and 7 are past the end; a missing item
    // gives a null pointer or empty text instead of failing.
    EXPECT_EQ(list.SetItemDataPtr(7, &tags[0]), LB_ERR);
    EXPECT_EQ(list.GetItemDataPtr(-1), nullptr);
    EXPECT_EQ(list.GetText(9), "");
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
    dlg.DestroyWindow();
}

// The list is bound by hand through a CDataExchange on a plain CDialog, without a subclass that
// overrides DoDataExchange.
TEST_P(UiContract, UnsortedListKeepsArrivalOrder)
{
    CDialog dlg(kConnectTemplate);
    ASSERT_TRUE(dlg.Create());
    CListBox list;
    CDataExchange dx(&dlg, false);
    DDX_Control(&dx, 1006, list);
    // Includes an empty string and a trailing newline, which must come back exactly as given; "A
    // first" stays last because this list does not sort.
    const std::vector<std::string> lines{"Connecting to Address Server...", "", "ERROR: refused\n", "A first"};
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(list.AddString(lines[i]), static_cast<int>(i));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(list.GetText(static_cast<int>(i)), lines[i]);
    dlg.DestroyWindow();
}

// Starting with m_target at 2 shows that the first exchange checks 1010 and leaves the other two
// radios clear.
TEST_P(UiContract, RadioGroupIsExclusiveAndExchangesItsIndex)
{
    CExchangeDlg dlg;
    dlg.m_target = 2;
    ASSERT_TRUE(dlg.Create());   // the first exchange writes members to controls
    EXPECT_FALSE(dlg.GetCheck(1002));
    EXPECT_FALSE(dlg.GetCheck(1003));
    EXPECT_TRUE(dlg.GetCheck(1010));

    // Checking 1003 must clear 1010, and reading back then yields index 1.
    dlg.SetCheck(1003, true);
    EXPECT_FALSE(dlg.GetCheck(1010)) << "checking one radio unchecks the others of its group";
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.m_target, 1);

    // Writing index 0 moves the check to 1002 and clears 1003.
    dlg.m_target = 0;
    dlg.UpdateData(false);
    EXPECT_TRUE(dlg.GetCheck(1002));
    EXPECT_FALSE(dlg.GetCheck(1003));
    // The check box is not part of the group.
    EXPECT_TRUE(dlg.GetCheck(1012));
    dlg.DestroyWindow();
}

// An empty name and a password with inner and trailing blanks must come back exactly as typed; the
// check box maps to 0 or 1.
TEST_P(UiContract, TextAndCheckExchangeBothWays)
{
    CExchangeDlg dlg;
    dlg.m_name = "HOUSE-7";
    dlg.m_shutdown = 0;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetControlText(1004), "HOUSE-7");
    EXPECT_FALSE(dlg.GetCheck(1012));

    dlg.SetControlText(1004, "");
    dlg.SetControlText(1005, "s3cret with blanks ");
    dlg.SetCheck(1012, true);
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.m_name, "");
    EXPECT_EQ(dlg.m_password, "s3cret with blanks ");
    EXPECT_EQ(dlg.m_shutdown, 1);
    dlg.DestroyWindow();
}

// Ends itself on the third tick of timer 1; timer 2 kills itself on its first.
class CTimerDlg : public CDialog {
public:
    // Timer 1 fires every 40 ms and timer 2 every 20 ms.
    CTimerDlg() : CDialog(kConnectTemplate) {}
    int m_ticks1 = 0;
    int m_ticks2 = 0;

protected:
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetTimer(1, 40);
        SetTimer(2, 20);
        return true;
    }
    // Timer 2 counts one tick and kills itself, so m_ticks2 stays at 1; on timer 1's third tick
    // the dialog kills its timer and ends with IDOK.
    void OnTimer(int timerId) override
    {
        if (timerId == 2) {
            ++m_ticks2;
            KillTimer(2);
            return;
        }
        if (++m_ticks1 == 3) {
            KillTimer(1);
            EndDialog(IDOK);
        }
    }
};

// LetTimePass is queued before DoModal so that the modal loop lets the timers run; once DoModal
// returns, the dialog's window is gone.
TEST_P(UiContract, TimersFireUntilKilledAndCanEndTheDialog)
{
    CTimerDlg dlg;
    Driver().LetTimePass(2000);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_ticks1, 3);
    EXPECT_EQ(dlg.m_ticks2, 1);
    EXPECT_FALSE(dlg.IsWindow());
}

// Each answer is queued just before its message box, and MessageBox must return that answer
// whatever buttons the style asks for.
TEST_P(UiContract, MessageBoxReturnsThePersonsAnswer)
{
    CDialog owner(kConnectTemplate);
    ASSERT_TRUE(owner.Create());
    owner.ShowWindow(true);
    struct Case {
        unsigned style;
        int answer;
    };
    constexpr std::array<Case, 3> kCases{{
        {MB_YESNO | MB_ICONWARNING, IDYES},
        {MB_YESNO, IDNO},
        {MB_OK | MB_ICONERROR, IDOK},
    }};
    for (const Case& c : kCases) {
        Driver().AnswerNextMessageBox(c.answer);
        EXPECT_EQ(owner.MessageBox("Proceed with the upgrade?", "OrvoUpdate", c.style), c.answer);
    }
    Driver().AnswerNextMessageBox(IDOK);
    // The free NvMessageBox, which has no owner dialog, takes the queued answer too.
    EXPECT_EQ(NvMessageBox("ERROR: Cannot Start Windows Sockets", "NVUPDATE", MB_OK | MB_ICONERROR), IDOK);
    owner.DestroyWindow();
}

// A long handler that keeps the window alive by dispatching one message at a
// time, as the update steps do: timers tick meanwhile, the user's Cancel gets
// through, and the dialog ends once the handler has returned.
class CPumpingDlg : public CDialog {
public:
    CPumpingDlg() : CDialog(kMainTemplate) {}
    int m_ticks = 0;
    int m_ticksAtCancel = -1;
    bool m_handlerDone = false;
    // Called once, on the third timer tick, and only if it is set.
    std::function<void()> m_onThirdTick;

protected:
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // Start comes disabled from the template, and a click on a disabled button does nothing,
        // so it is enabled here.
        EnableControl(1, true);
        SetTimer(1, 20);
        return true;
    }
    void OnTimer(int) override
    {
        if (++m_ticks == 3 && m_onThirdTick)
            m_onThirdTick();
    }
    void OnCancel() override
    {
        m_ticksAtCancel = m_ticks;
        CDialog::OnCancel();
    }
    void OnOK() override
    {
        // Pumps for at most 400 turns of 10 ms and stops early once OnCancel has recorded the tick
        // count; the base OnOK is never called, so only the cancel ends the dialog.
        for (int turn = 0; turn < 400 && m_ticksAtCancel < 0; ++turn) {
            if (NvIsMessageWaiting())
                NvDispatchOneMessage();
            SleepMs(10);
        }
        m_handlerDone = true;
    }
};

TEST_P(UiContract, MessagesDispatchedInsideAHandlerReachTimersAndButtons)
{
    CPumpingDlg dlg;
    // The user presses Cancel once the timer has ticked three times.
    dlg.m_onThirdTick = [&] { Driver().Later([&] { Driver().Click(dlg, 2); }); };
    Driver().Later([&] { Driver().Click(dlg, 1); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(dlg.m_handlerDone);
    EXPECT_GE(dlg.m_ticksAtCancel, 3) << "timers ticked while the handler pumped";
    EXPECT_EQ(dlg.m_ticks, dlg.m_ticksAtCancel) << "no tick after the dialog ended";
}

class CEarlyEndDlg : public CDialog {
public:
    CEarlyEndDlg() : CDialog(kConnectTemplate) {}

protected:
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        EndDialog(5);
        return true;
    }
};

TEST_P(UiContract, DoModalReturnsTheResultGivenToEndDialog)
{
    {
        // Button 2 ends a modal dialog with IDCANCEL without any handler in the subclass.
        CDialog dlg(kMainTemplate);
        Driver().Later([&] { Driver().Click(dlg, 2); });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "button 2 cancels";
    }
    {
        CDialog dlg(IDD_ABOUTBOX);
        Driver().Later([&] { Driver().Click(dlg, 1); });
        EXPECT_EQ(dlg.DoModal(), IDOK) << "button 1 is OK";
    }
    {
        CDialog dlg(kConnectTemplate);
        // EndDialog called from outside may pass any value, and DoModal returns it unchanged.
        Driver().Later([&] { dlg.EndDialog(42); });
        EXPECT_EQ(dlg.DoModal(), 42);
    }
    {
        // Calling EndDialog inside OnInitDialog ends the dialog before its loop waits for the
        // user.
        CEarlyEndDlg dlg;
        EXPECT_EQ(dlg.DoModal(), 5) << "ended while it initialised";
    }
    // No template has id 4711, so DoModal fails with -1 instead of showing anything.
    CDialog missing(4711);
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST_P(UiContract, ModelessDialogIsCreatedHiddenShownHiddenAndDestroyed)
{
    CDialog dlg(kConnectTemplate);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(dlg.IsWindow());
    EXPECT_FALSE(dlg.Impl()->IsShown()) << "template 129 is not visible when created";
    EXPECT_EQ(dlg.GetWindowText(), "Connecting to Norvane System");
    dlg.ShowWindow(true);
    EXPECT_TRUE(dlg.Impl()->IsShown());
    dlg.UpdateWindow();
    // For a modeless dialog EndDialog only hides the window; the window lasts until DestroyWindow.
    dlg.EndDialog(0);
    EXPECT_FALSE(dlg.Impl()->IsShown()) << "EndDialog hides a modeless dialog";
    EXPECT_TRUE(dlg.IsWindow());
    dlg.DestroyWindow();
    EXPECT_FALSE(dlg.IsWindow());
    // A dialog without a window answers like an empty one.
    EXPECT_EQ(dlg.GetControlText(1006), "");
    EXPECT_FALSE(dlg.HasControl(1006));
}

} // namespace
