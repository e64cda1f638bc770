// The Win32 back end: dialogs are real Win32 dialogs built in memory from the
// res/ templates, the thread's message queue is the message queue, timers are
// window timers and message boxes are MessageBoxW.
//
// The Windows program starts through NvRunWin32Program, which initialises
// the common controls, installs this back end and runs the application's
// start-up code (which runs its main dialog modally).
#pragma once

#include "ui/Backend.h"
#include "ui/win32/Win32Api.h"

#include <functional>
#include <string>

class CWin32Ui : public CUiBackend {
public:
    CWin32Ui();

    std::unique_ptr<CWindowImpl> CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                 CWindowImpl* parent) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    bool IsMessageWaiting() override;
    bool DispatchOneMessage() override;
    void PostQuitMessage(int exitCode) override;
    bool QuitPosted() const override { return m_quitPosted; }

    // A loop took WM_QUIT from the queue: it stays posted for the loops
    // outside, as Windows' own modal loops leave it.
    void QuitTaken(int exitCode);

private:
    bool m_quitPosted = false;
};

// Installs a CWin32Ui for the life of body and returns body's result.
int NvRunWin32Program(const std::function<int()>& body);

// The start-up error box of a program that cannot start.
void NvWin32ShowStartupError(const std::string& text, const std::string& caption);

// A message box owned by owner (nullptr: by nobody; then every window of the
// thread waits for it). Returns IDOK, IDYES or IDNO.
int NvWin32MessageBox(HWND owner, const std::string& text, const std::string& caption, unsigned style);

// Hands one message to its window, through the dialog manager when it is
// meant for a dialog (Tab, Enter, Escape, arrow keys between radio buttons).
void NvWin32Dispatch(MSG& msg);

// The real window of a live dialog made by this back end, or nullptr. For
// tests that act on the window as a person would.
HWND NvWin32WindowOf(const CDialog& dialog);
