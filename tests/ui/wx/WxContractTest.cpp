// The contract suite on the wxWidgets back end: real GTK windows, real
// timers, real message boxes; the "user" presses buttons through wx events
// from the running event loop.
#include "UiDriver.h"

#include "ui/wx/WxUi.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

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
