// The contract suite on the wxWidgets back end: real GTK windows, real
// timers, real message boxes; the "user" presses buttons through wx events
// from the running event loop.
#include "UiDriver.h"

#include "ui/wx/WxGtk.h"
#include "ui/wx/WxUi.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include <dlfcn.h>

namespace {

// Presses the button id of window as a click would: the button's own event.
void PressButton(wxWindow* window, int id)
{
    wxWindow* child = window ? window->FindWindow(id) : nullptr;
    auto* button = dynamic_cast<wxButton*>(child);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

class CWxDriver : public CUiDriver {
public:
    CUiBackend* Backend() override { return &m_ui; }
    void Later(std::function<void()> action) override { wxTheApp->CallAfter(action); }
    void LetTimePass(uint32_t) override {}   // real timers run by themselves
    void Click(CDialog& dialog, int id) override { PressButton(NvWxDialogOf(dialog), id); }
    void AnswerNextMessageBox(int answer) override { AnswerWhenShown(answer, 200); }

private:
    // The box is modal, so its own loop runs this; retried until it shows.
    static void AnswerWhenShown(int answer, int triesLeft)
    {
        wxTheApp->CallAfter([answer, triesLeft] {
            for (wxWindow* w : wxTopLevelWindows) {
                auto* box = dynamic_cast<wxGenericMessageDialog*>(w);
                if (box && box->IsModal()) {
                    const int id = answer == IDYES ? wxID_YES : answer == IDNO ? wxID_NO : wxID_OK;
                    PressButton(box, id);
                    return;
                }
            }
            if (triesLeft > 0) {
                wxMilliSleep(5);
                AnswerWhenShown(answer, triesLeft - 1);
            }
        });
    }
    CWxUi m_ui;
};

std::unique_ptr<CUiDriver> MakeWxDriver()
{
    return std::make_unique<CWxDriver>();
}

// Queues the close request that the window manager's close box makes (GDK's
// delete event) for window. GDK is looked up at run time: wx loads it, but
// only wx's own headers are installed.
bool PostWindowManagerClose(wxWindow* window)
{
    using EventNew = void* (*)(int);
    using EventPut = void (*)(const void*);
    using EventFree = void (*)(void*);
    using WidgetWindow = void* (*)(void*);
    using ObjectRef = void* (*)(void*);
    const auto eventNew = reinterpret_cast<EventNew>(dlsym(RTLD_DEFAULT, "gdk_event_new"));
    const auto eventPut = reinterpret_cast<EventPut>(dlsym(RTLD_DEFAULT, "gdk_event_put"));
    const auto eventFree = reinterpret_cast<EventFree>(dlsym(RTLD_DEFAULT, "gdk_event_free"));
    const auto widgetWindow = reinterpret_cast<WidgetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    const auto objectRef = reinterpret_cast<ObjectRef>(dlsym(RTLD_DEFAULT, "g_object_ref"));
    if (!window || !eventNew || !eventPut || !eventFree || !widgetWindow || !objectRef)
        return false;
    void* gdkWindow = widgetWindow(window->GetHandle());
    if (!gdkWindow)
        return false;
    // The head every GDK event shares (GdkEventAny); 0 is GDK_DELETE.
    struct EventHead {
        int type;
        void* window;
        signed char sendEvent;
    };
    auto* event = static_cast<EventHead*>(eventNew(0));
    event->window = objectRef(gdkWindow);   // the event owns a reference
    event->sendEvent = 1;
    eventPut(event);
    eventFree(event);
    return true;
}

class CWorkingDlg : public CDialog {
public:
    CWorkingDlg() : CDialog(102) {}
    int m_cancels = 0;
    int m_ticks = 0;

protected:
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetTimer(1, 10);
        return true;
    }
    void OnTimer(int) override { ++m_ticks; }
    void OnCancel() override
    {
        ++m_cancels;
        CDialog::OnCancel();
    }
};

// UpdateWindow in the middle of the program's work (a status line of a
// connection attempt, a line of the update log) paints and does nothing else,
// as on Windows: a close request from the window manager's close box and a
// due timer tick run the dialog's handlers only once the work is back in the
// event loop. Run inside the work, the close would end the dialog and free
// its records under the running code.
TEST(WxBackEnd, RepaintDuringWorkRunsNoHandlers)
{
    CWxUi ui;
    CUiBackend* previous = SetUiBackend(&ui);
    CWorkingDlg dlg;
    bool posted = false;
    int cancelsDuringWork = -1;
    int ticksDuringWork = -1;
    wxTimer giveUp;   // ends the dialog if the close never arrives
    giveUp.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dlg.EndDialog(42); });
    wxTheApp->CallAfter([&] {
        const auto work = [&] {
            for (int i = 0; i < 3; ++i) {
                wxMilliSleep(20);   // the timer is due at every repaint
                dlg.UpdateWindow();
            }
        };
        const int ticksBefore = dlg.m_ticks;
        work();
        ticksDuringWork = dlg.m_ticks - ticksBefore;
        posted = PostWindowManagerClose(NvWxDialogOf(dlg));
        work();
        cancelsDuringWork = dlg.m_cancels;
        giveUp.StartOnce(5000);
    });
    const int result = dlg.DoModal();
    SetUiBackend(previous);
    ASSERT_TRUE(posted);
    EXPECT_EQ(cancelsDuringWork, 0) << "the close ran inside the work";
    EXPECT_EQ(ticksDuringWork, 0) << "the timer ticked inside the work";
    EXPECT_EQ(dlg.m_cancels, 1) << "the close was lost";
    EXPECT_EQ(result, IDCANCEL);
}

// Lets GTK lay out and scroll (it does so from its idle sources).
void Settle()
{
    for (int i = 0; i < 20; ++i) {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_UI);
        wxMilliSleep(10);
    }
}

// Discovery adds, renames (delete and add) and expires rows of the list once
// a second while the technician looks at it and aims at a row: the row at the
// top and the selected row must stay, even when the selection is scrolled out
// of view. A line with a line feed keeps it in the list's own text.
TEST(WxBackEnd, ListRowsComeAndGoWithoutMovingTheView)
{
    struct Change {
        const char* what;
        bool add;
        const char* text;   // added, or deleted by its text (nullptr: the top row)
    };
    const Change changes[] = {
        {"added above the view", true, "AAA FIRST"},
        {"added inside the view", true, "ITEM 31A"},
        {"added below the view", true, "ZZZ LAST"},
        {"expired above the view", false, "AAA FIRST"},
        {"renamed above the view: gone", false, "ITEM 15"},
        {"renamed above the view: back", true, "ITEM 15 NEW"},
        {"expired at the selection", false, "ITEM 22"},
        {"expired at the top row", false, nullptr},
    };
    CWxUi ui;
    CUiBackend* previous = SetUiBackend(&ui);
    CDialog dlg(102);
    wxTheApp->CallAfter([&] {
        CListBox list;
        CDataExchange dx(&dlg, false);
        DDX_Control(&dx, 1001, list);
        auto* box = dynamic_cast<wxListBox*>(NvWxDialogOf(dlg)->FindWindow(1001));
        if (!box) {
            ADD_FAILURE() << "no list box";
            dlg.EndDialog(IDCANCEL);
            return;
        }
        for (int i = 0; i < 50; ++i)
            list.AddString("ITEM " + std::to_string(10 + i) + (i == 1 ? "\n" : ""));
        EXPECT_EQ(list.GetText(1), "ITEM 11\n");
        list.SetCurSel(12);                       // "ITEM 22"
        Settle();
        box->SetFirstItem(20);                    // the user scrolls down, past the selection
        Settle();
        std::string top = list.GetText(box->GetTopItem());
        std::string selected = list.GetText(list.GetCurSel());
        EXPECT_GT(box->GetTopItem(), 16) << "the selection should be out of view";
        for (const Change& change : changes) {
            if (change.add) {
                list.AddString(change.text);
            } else {
                const int topIndex = box->GetTopItem();
                const std::string text = change.text ? change.text : top;
                for (int i = 0; i < list.GetCount(); ++i) {
                    if (list.GetText(i) == text) {
                        list.DeleteString(i);
                        break;
                    }
                }
                if (top == text)   // the next row takes the top's place
                    top = list.GetText(topIndex);
                if (selected == text)
                    selected.clear();
            }
            Settle();
            EXPECT_EQ(list.GetText(box->GetTopItem()), top) << change.what;
            EXPECT_EQ(list.GetCurSel() == LB_ERR ? "" : list.GetText(list.GetCurSel()), selected) << change.what;
        }
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    SetUiBackend(previous);
}

// The connecting dialog adds a status line, selects it and repaints, then
// sleeps with no events running: the newest line must be wholly in view when
// the repaint returns, not a strip at the bottom edge that GTK would scroll
// into view a frame later. A list nobody selected in stays where the user
// scrolled it.
TEST(WxBackEnd, RepaintShowsTheRowSelectedByCode)
{
    constexpr int kStatusList = 1006;
    CWxUi ui;
    CUiBackend* previous = SetUiBackend(&ui);
    CDialog dlg(129);
    wxTheApp->CallAfter([&] {
        CListBox list;
        CDataExchange dx(&dlg, false);
        DDX_Control(&dx, kStatusList, list);
        auto* box = dynamic_cast<wxListBox*>(NvWxDialogOf(dlg)->FindWindow(kStatusList));
        if (!box) {
            ADD_FAILURE() << "no list box";
            dlg.EndDialog(IDCANCEL);
            return;
        }
        Settle();
        bool sawRowOutOfView = false;
        // Lines wider than the list, as the failure reasons are: each makes
        // GTK lay the list out anew before it can scroll.
        for (int i = 0; i < 12; ++i) {
            const int at = list.AddString("Status line " + std::to_string(i) + std::string(i * 4, 'W'));
            list.SetCurSel(at);
            sawRowOutOfView = sawRowOutOfView || !NvGtkListRowInView(box, at);
            dlg.UpdateWindow();
            EXPECT_TRUE(NvGtkListRowInView(box, at)) << "line " << i << " after the repaint";
            wxMilliSleep(30);   // the dialog's pause: nothing runs
        }
        EXPECT_TRUE(sawRowOutOfView) << "no new line was ever below the view: the check proves nothing";

        list.SetCurSel(-1);
        box->SetFirstItem(0);   // the user scrolls back to the first line
        Settle();
        for (int i = 0; i < 3; ++i) {
            list.AddString("Unselected line " + std::to_string(i));
            dlg.UpdateWindow();
        }
        EXPECT_EQ(box->GetTopItem(), 0) << "a list without a selection moved";
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    SetUiBackend(previous);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Wx, UiContract, testing::Values(&MakeWxDriver),
                         [](const testing::TestParamInfo<UiContract::ParamType>&) { return std::string("wx"); });

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // A wx assertion is a failed test here, not a dialog waiting for a click.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str()
                                              << " " << msg.utf8_str();
    });
    return NvRunWxProgram(argc, argv, [] {
        // Watchdog: a modal loop nobody ends must fail the run, not hang it.
        wxTimer watchdog;
        watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
            ADD_FAILURE() << "watchdog: a dialog was left open";
            std::_Exit(3);
        });
        watchdog.StartOnce(60000);
        return RUN_ALL_TESTS();
    });
}
