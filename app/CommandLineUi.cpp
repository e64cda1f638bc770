/*
 * Prints what the headless dialogs show and answers them without a person. Update log lines are
 * held in m_pending until a newer line arrives or FlushLog runs, because a step may delete the
 * newest line and add it back longer. On a terminal the held line is redrawn in place with the
 * progress percentage, and m_terminalLineOpen records that the cursor sits on such an unfinished
 * line. Message boxes flush the held line first so the output stays in order, and stop requests
 * become a Cancel click, both from the message pump and from the modal idle hook.
 */
#include "app/CommandLineUi.h"

#include "app/StopSignals.h"
#include "common/EscapeControls.h"
#include "platform/Clock.h"
#include "remote/ConnectDlg.h"
#include "update/UpdateDlg.h"

namespace {

// The pause between idle passes while the update dialog keeps running, so that waiting does not
// spin the processor.
constexpr uint32_t kIdlePauseMs = 10;

// A box's own lines stay lines; within each, what a system sent (a version
// text) is shown, never obeyed.
std::string ShownBoxText(const std::string& text)
{
    std::string shown;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        // Each piece between newlines is escaped on its own, so the box's own line breaks survive
        // while control characters inside a piece are shown. A trailing newline gives an empty
        // last piece.
        shown += EscapeControls(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return shown;
        shown += '\n';
        start = end + 1;
    }
}

}  // namespace

void CCommandLineUi::EndTerminalLine()
{
    if (m_terminalLineOpen) {
        // A carriage return and the erase-to-end-of-line sequence clear the redrawn line, so the
        // next output starts on a clean line.
        std::fputs("\r\033[K", m_out);
        m_terminalLineOpen = false;
    }
}

void CCommandLineUi::ShowPending(int percent)
{
    // Off a terminal nothing is drawn early; the line is printed only once, by FlushLog.
    if (!m_terminal || !m_hasPending)
        return;
    std::fputs("\r\033[K", m_out);
    std::fputs(m_pending.c_str(), m_out);
    // A negative percent, as OnListAdded passes, draws the line without a percentage.
    if (percent >= 0)
        std::fprintf(m_out, "  %d%%", percent);
    std::fflush(m_out);
    m_terminalLineOpen = true;
}

void CCommandLineUi::FlushLog()
{
    if (!m_hasPending)
        return;
    // The in-place line is erased before the final text is written, so on a terminal it does not
    // appear twice.
    EndTerminalLine();
    std::fprintf(m_out, "%s\n", m_pending.c_str());
    std::fflush(m_out);
    m_hasPending = false;
    m_pending.clear();
}

int CCommandLineUi::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    FlushLog();
    std::fprintf(m_out, "%s\n", ShownBoxText(text).c_str());
    std::fflush(m_out);
    // Yes/No boxes get the answer set by SetConfirmed, No unless it was called with true; every
    // other style is answered OK. The answer is queued before the base class's MessageBox, whose
    // result is returned.
    const int answer = (style & MB_YESNO) ? (m_yes ? IDYES : IDNO) : IDOK;
    AnswerNextMessageBox(answer);
    return CHeadlessUi::MessageBox(text, caption, style);
}

void CCommandLineUi::OnListAdded(int templateId, int listId, int index, const std::string& text)
{
    (void)index;
    // Connecting-dialog lines are printed at once and never held back like log lines.
    if (templateId == IDD_CONNECTING && listId == IDC_CONNECT_STATUS) {
        std::fprintf(m_out, "%s\n", EscapeControls(text).c_str());
        std::fflush(m_out);
        return;
    }
    if (templateId != IDD_UPDATE_DIALOG || listId != IDC_UPDATE_LOG)
        return;
    // A new log line makes the previous one final, so the previous one is printed before the new
    // one is held.
    FlushLog();
    // Log lines carry names and notices the system sent.
    m_pending = EscapeControls(text);
    m_hasPending = true;
    ShowPending(-1);
}

void CCommandLineUi::OnListDeleted(int templateId, int listId, int index)
{
    (void)index;
    // Only the newest line is ever taken back, to be added again longer.
    if (templateId == IDD_UPDATE_DIALOG && listId == IDC_UPDATE_LOG) {
        // Nothing on the screen is erased here; the next ShowPending begins by clearing the line.
        m_hasPending = false;
        m_pending.clear();
    }
}

void CCommandLineUi::OnProgressSet(int templateId, int id, int pos)
{
    // Only the update dialog's item progress bar redraws the held line, using its position as the
    // percentage.
    if (templateId == IDD_UPDATE_DIALOG && id == IDC_ITEM_PROGRESS)
        ShowPending(pos);
}

void CCommandLineUi::CancelOnStopRequest()
{
    if (!StopRequested())
        return;
    // Only a running dialog is found: one Cancel is pressed, once.
    if (CDialog* update = FindDialog(IDD_UPDATE_DIALOG))
        Click(*update, IDCANCEL);
}

bool CCommandLineUi::DispatchOneMessage()
{
    CancelOnStopRequest();
    return CHeadlessUi::DispatchOneMessage();
}

bool CCommandLineUi::OnModalIdle(CDialog& dialog)
{
    // Any other modal dialog is left alone, and false is returned for it.
    if (dialog.GetTemplateId() != IDD_UPDATE_DIALOG)
        return false;
    CancelOnStopRequest();
    auto& update = static_cast<CUpdateDlg&>(dialog);
    // While the outcome is Cancelled the dialog keeps running and each idle pass sleeps
    // kIdlePauseMs; any other outcome ends it with IDCANCEL.
    if (update.Outcome() != CUpdateDlg::EOutcome::Cancelled) {
        update.EndDialog(IDCANCEL);
        return true;
    }
    SleepMs(kIdlePauseMs);
    return true;
}
