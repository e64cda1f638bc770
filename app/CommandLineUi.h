// The command line's back end: the headless one, with the user's answers
// given up front and what the windows show printed to standard output.
//
// Each line of the update log is printed once it is final (a step may still
// add to the newest line: " OK", dots while a system reboots); on a terminal
// the newest line is shown at once on a single updating line, with the
// transfer's percentage. Each line of the connecting dialog and the text of
// each message box is printed as it appears, with whatever a system sent
// shown, never obeyed (EscapeControls).
//
// A stop request (StopSignals.h: Ctrl-C, SIGTERM, SIGHUP) is the update
// dialog's Cancel: the running step ends as it would for Cancel, then the
// dialog closes and the Start flow writes its "cancelled" report.
#pragma once

#include "ui/headless/HeadlessUi.h"

#include <cstdio>
#include <string>

class CCommandLineUi : public CHeadlessUi {
public:
    CCommandLineUi(FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}

    // How a Yes/No box is answered (the upgrade warning).
    void SetConfirmed(bool yes) { m_yes = yes; }
    // Prints the newest log line if it is still held back.
    void FlushLog();

    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    // A step that keeps the window alive comes here: a stop request
    // (Ctrl-C) presses the update dialog's Cancel, as a person would.
    bool DispatchOneMessage() override;

protected:
    void OnListAdded(int templateId, int listId, int index, const std::string& text) override;
    void OnListDeleted(int templateId, int listId, int index) override;
    void OnProgressSet(int templateId, int id, int pos) override;
    // The update dialog runs on its own timer until its update ended; then
    // it is closed as its OK or Done button would.
    bool OnModalIdle(CDialog& dialog) override;

private:
    void CancelOnStopRequest();
    void ShowPending(int percent);
    void EndTerminalLine();

    FILE* m_out;
    bool m_terminal;
    bool m_yes = false;
    bool m_hasPending = false;
    std::string m_pending;
    bool m_terminalLineOpen = false;
};
