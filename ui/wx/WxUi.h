// The wxWidgets back end: real windows laid out from the same templates,
// wxTimer for window timers, the wx event loop as the message queue.
//
// The program starts through NvRunWxProgram, which initialises wx, installs
// this back end and runs the application's start-up code (which runs its
// main dialog modally) with an event loop active, so that message pumping
// works before, between and inside dialogs.
#pragma once

#include "ui/Backend.h"

#include <functional>
#include <string>

class wxDialog;

class CWxUi : public CUiBackend {
public:
    std::unique_ptr<CWindowImpl> CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                 CWindowImpl* parent) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    bool IsMessageWaiting() override;
    bool DispatchOneMessage() override;
    void PostQuitMessage(int exitCode) override;
    bool QuitPosted() const override { return m_quitPosted; }

private:
    bool m_quitPosted = false;
};

// Initialises wx (false: no display), installs a CWxUi, runs body with an
// event loop active and cleans up. Returns body's result, or 1 when wx could
// not start.
int NvRunWxProgram(int argc, char** argv, const std::function<int()>& body);

// For a program that cannot start: shows text in a message box when a display
// can be opened (someone who started the program from a desktop sees no
// terminal), and returns whether it could. The caller prints text as well.
bool NvWxShowStartupError(int argc, char** argv, const std::string& text, const std::string& caption);

// The real window of a live dialog made by this back end, or nullptr. For
// GUI tests that act on the window as a person would.
wxDialog* NvWxDialogOf(const CDialog& dialog);

// A message box of this back end, shared by dialogs and NvMessageBox.
int NvWxMessageBox(wxDialog* owner, const std::string& text, const std::string& caption, unsigned style);
