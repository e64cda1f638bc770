#include "update/UpdateDlg.h"

#include "common/CodePage.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/KeepAwake.h"
#include "platform/Process.h"
#include "protocol/NVServer.h"
#include "protocol/ReleaseName.h"
#include "update/QuestionsAhead.h"
#include "update/UpdateProc.h"
#include "update/WindowAliveSink.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTotalRange = 1000;
constexpr size_t kLongestReasonName = 64;

std::string SuccessLine()
{
    char line[128];
    std::snprintf(line, sizeof line, "System Upgrade to %s successful", kReleaseName);
    return line;
}

}  // namespace

std::string KeepAwakeReason(const std::string& systemName)
{
    // Through the code page and back: valid UTF-8 of what a system can be
    // called, anything else '?'.
    const std::string text = FromCodePage(ToCodePage(systemName));
    std::string name;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (name.size() + length > kLongestReasonName)
            break;
        const bool c0 = lead < 0x20 || lead == 0x7F;
        const bool c1 = lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c0 || c1)
            name += '?';
        else
            name.append(text, i, length);
        i += length;
    }
    return "Updating " + name;
}

CUpdateDlg::CUpdateDlg(CDialog* parent, CSystemEntry* system, int shutdownWhenDone,
                       const FlashStepMaker& makeFlashBrick)
    : CDialog(IDD_UPDATE_DIALOG, parent), m_system(system), m_shutdownWhenDone(shutdownWhenDone)
{
    BuildPlan(*m_system, m_steps, makeFlashBrick);
    // Added in 64 bits: a release of several large files passes 4 GB, and a
    // wrapped sum would make the total bar jump about.
    uint64_t total = 0;
    for (CUpdateProc* step : m_steps)
        total += step->GetTotalSize();
    m_totalKilo = static_cast<uint32_t>(std::min<uint64_t>(total / 1000, UINT32_MAX));
    m_firstTick = 1;
}

CUpdateDlg::~CUpdateDlg()
{
    m_keepAwake.reset();
    while (CUpdateProc* step = m_steps.RemoveHead())
        delete step;
}

void CUpdateDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Control(dx, IDC_UPDATE_LOG, m_lbLog);
}

bool CUpdateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetProgressRange(IDC_TOTAL_PROGRESS, 0, kTotalRange);
    SetProgressRange(IDC_ITEM_PROGRESS, 0, 100);
    AddLine("Starting Update Procedure");
    AddLine(std::string("System Type: ") + SystemTypeName(m_system->type, m_system->subtype));
    SetTimer(ID_UPDATE_TIMER, kFirstTickMs);
    return true;
}

void CUpdateDlg::OnTimer(int timerId)
{
    // A step that dispatches window messages brings ticks in here while its
    // Execute is still under way; only the outermost tick may touch the list.
    if (m_executing)
        return;
    if (m_firstTick) {
        KillTimer(ID_UPDATE_TIMER);
        SetTimer(ID_UPDATE_TIMER, kTickMs);
        m_firstTick = 0;
    }

    CUpdateProc* step = m_steps.GetHead();
    if (!step) {
        KillTimer(ID_UPDATE_TIMER);
        AddLine(SuccessLine());
        NoteEnded(EOutcome::Succeeded);
        if (m_shutdownWhenDone)
            EndDialog(0);
        else
            SetControlText(IDCANCEL, "OK");
        return;
    }

    if (step->IsFinished() && !step->HasFailed()) {
        m_steps.RemoveHead();
        delete step;
        UpdateTotalProgress();
        // The next step starts within this tick.
        CUpdateDlg::OnTimer(timerId);
        return;
    }

    if (step->IsFinished()) {
        if (m_shutdownWhenDone && m_system->type == kTypeLocalMachine) {
            // The technician has walked away: put this computer's monitor
            // back and leave, as a successful run would.
            KillTimer(ID_UPDATE_TIMER);
            NoteEnded(EOutcome::Failed);
            NvStartDetached("C:\\Norvane\\MONITOR.EXE", {}, "C:\\Norvane", nullptr);
            EndDialog(0);
            return;
        }
        // The pause keeps the window answering; the ticks it dispatches
        // leave the list alone, as they do while a step runs.
        m_executing = 1;
        KeepWindowAliveFor(kFailurePauseMs);
        m_executing = 0;
        KillTimer(ID_UPDATE_TIMER);
        AddLine(kUpdateFailedLine);
        NoteEnded(EOutcome::Failed);
        SetControlText(IDCANCEL, "Done");
        return;
    }

    if (!step->IsRunning()) {
        if (!m_keepAwake)
            m_keepAwake = std::make_unique<CKeepAwake>(KeepAwakeReason(m_system->name));
        // Questions of the steps that follow go out now, so that a long
        // round trip is waited for once, not once a step.
        SendQuestionsAhead(m_steps, *m_system);
        m_executing = 1;
        // The session's sends wait for room in slices that keep this window
        // alive and hear its Cancel.
        CSendWaitSink sendWait(*this);
        CNVServer* session = g_pServer;
        if (session)
            session->SetSendWaitSink(&sendWait);
        step->Execute(*this);
        // The step may have ended the session (a reconnection makes none).
        if (session && session == g_pServer)
            session->SetSendWaitSink(nullptr);
        m_executing = 0;
    }
}

void CUpdateDlg::OnCancel()
{
    m_cancelRequested = true;
    CDialog::OnCancel();
}

bool CUpdateDlg::CSendWaitSink::CanContinue()
{
    NvDispatchOneMessage();
    return !m_dlg.CancelRequested();
}

void CUpdateDlg::NoteEnded(EOutcome outcome)
{
    m_keepAwake.reset();
    m_outcome = outcome;
    if (m_onEnded)
        m_onEnded(*this);
}

void CUpdateDlg::AddLine(const std::string& text)
{
    m_logLines.push_back(text);
    const int at = m_lbLog.AddString(text);
    // Selecting the line scrolls it into view. A list that lays its rows out
    // lazily (GTK's) knows where a new row lies only after a repaint, and
    // shows the scrolled view a repaint later: so paint, select, paint twice.
    UpdateWindow();
    m_lbLog.SetCurSel(at);
    UpdateWindow();
    UpdateWindow();
}

void CUpdateDlg::AppendToLastLine(const std::string& text)
{
    const int last = m_lbLog.GetCount() - 1;
    const std::string line = m_lbLog.GetText(last) + text;
    if (last >= 0) {
        m_lbLog.DeleteString(last);
        if (!m_logLines.empty())
            m_logLines.pop_back();
    }
    AddLine(line);
}

void CUpdateDlg::UpdateTotalProgress()
{
    int position = 0;
    if (m_totalKilo != 0) {
        // 64-bit and signed, so that neither a sum past 4 GB nor a step that
        // reports more done than it has can wrap the bar around.
        int64_t remaining = 0;
        for (CUpdateProc* step : m_steps)
            remaining += static_cast<int64_t>(step->GetTotalSize()) - static_cast<int64_t>(step->GetDoneSize());
        const int64_t total = m_totalKilo;
        const int64_t doneKilo = std::clamp<int64_t>(total - std::max<int64_t>(remaining, 0) / 1000, 0, total);
        position = static_cast<int>(doneKilo * kTotalRange / total);
    }
    // The thread is inside a step, so the bar shows only if painted now;
    // painting only on a change keeps small chunks cheap.
    if (position != GetProgressPos(IDC_TOTAL_PROGRESS)) {
        SetProgressPos(IDC_TOTAL_PROGRESS, position);
        UpdateWindow();
    }
}

void CUpdateDlg::SetItemProgress(uint32_t done, uint32_t total)
{
    const int position = ItemProgressPercent(done, total);
    if (position != GetProgressPos(IDC_ITEM_PROGRESS)) {
        SetProgressPos(IDC_ITEM_PROGRESS, position);
        UpdateWindow();
    }
}
