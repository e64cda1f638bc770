/*
 * Implements the headless back end's scripted user and its message queue. Tests queue steps in
 * m_script with Then, WhenDialog and ThenAdvance, and RunNextStep pops only the front step, and
 * only when its template condition matches the innermost running window, so steps run strictly in
 * order. Windows register themselves in creation order in m_windows; Innermost, FindDialog and
 * Reachable scan that list to decide which dialog a step or a simulated user may act on.
 * IsMessageWaiting and DispatchOneMessage handle due timers before script steps, one message per
 * dispatch, and message boxes and folder choosers consume queued answers while recording every one
 * shown.
 */
#include "ui/headless/HeadlessUi.h"

#include "platform/Clock.h"
#include "ui/headless/HeadlessWindow.h"

#include <algorithm>
#include <utility>

CHeadlessUi::CHeadlessUi() = default;

CHeadlessUi::~CHeadlessUi()
{
    // Windows that outlive the back end must not call back into it.
    for (CHeadlessWindow* window : m_windows)
        window->m_ui = nullptr;
}

void CHeadlessUi::Then(Action action)
{
    // Template id 0 lets RunNextStep run this step whatever dialog is innermost; the dialog
    // pointer it passes is nullptr and is ignored.
    m_script.push_back(Step{0, [action = std::move(action)](CHeadlessUi& ui, CDialog*) { action(ui); }});
}

void CHeadlessUi::WhenDialog(int templateId, std::function<void(CHeadlessUi& ui, CDialog& dialog)> action)
{
    // The step runs only once RunNextStep has found the innermost running window made from
    // templateId; that window's dialog is passed in.
    m_script.push_back(
        Step{templateId, [action = std::move(action)](CHeadlessUi& ui, CDialog* dialog) { action(ui, *dialog); }});
}

void CHeadlessUi::ThenAdvance(uint32_t ms, uint32_t stepMs)
{
    // Zero ms queues nothing, and stepMs is raised to at least 1 so every slice moves time forward
    // and the chain ends; ms 25 with stepMs 10 runs slices of 10, 10 and 5.
    if (ms > 0)
        QueueAdvance(ms, std::max<uint32_t>(stepMs, 1), false);
}

void CHeadlessUi::QueueAdvance(uint32_t leftMs, uint32_t stepMs, bool atFront)
{
    // One script step per slice: a modal loop looks at its dialog between
    // slices, so a dialog that ends itself on a timer hands the rest of the
    // time to the loop outside it.
    Step step{0, [leftMs, stepMs](CHeadlessUi& ui, CDialog*) {
                  // Example: leftMs 25, stepMs 10 sleeps 10 and queues 15 in front; that slice
                  // sleeps 10 and queues 5; the last sleeps 5 and queues nothing.
                  const uint32_t now = std::min(leftMs, stepMs);
                  // The rest goes in before the timers run: a timer may open
                  // a modal dialog whose loop needs the time.
                  if (leftMs > now)
                      ui.QueueAdvance(leftMs - now, stepMs, true);
                  SleepMs(now);
                  ui.RunDueTimers();
              }};
    // Only the first slice goes to the back; later slices go in front, so ThenAdvance(25) followed
    // by Then(x) runs x only after all 25 ms have passed.
    if (atFront)
        m_script.push_front(std::move(step));
    else
        m_script.push_back(std::move(step));
}

bool CHeadlessUi::ScriptEmpty() const
{
    return m_script.empty();
}

bool CHeadlessUi::IsLive(const CHeadlessWindow* window) const
{
    return std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end();
}

CHeadlessWindow* CHeadlessUi::Innermost() const
{
    // Scanning from the back finds the most recently created window that is still running; hidden
    // modeless windows and ended modal ones are skipped.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        if ((*it)->IsRunning())
            return *it;
    }
    return nullptr;
}

bool CHeadlessUi::RunNextStep()
{
    if (m_script.empty())
        return false;
    CDialog* dialog = nullptr;
    if (m_script.front().templateId != 0) {
        CHeadlessWindow* inner = Innermost();
        // A head step waiting for another dialog blocks every later step; nothing is skipped or
        // reordered.
        if (!inner || inner->Template().id != m_script.front().templateId)
            return false;
        dialog = &inner->Dialog();
    }
    // The step leaves the queue before it runs, so steps it queues in front, or a nested modal
    // loop it opens, see the queue without it.
    Step step = std::move(m_script.front());
    m_script.pop_front();
    step.run(*this, dialog);
    return true;
}

void CHeadlessUi::RunDueTimers()
{
    // One clock reading serves the whole pass, so a timer that becomes due while handlers run
    // waits for the next pass.
    const uint32_t now = GetTickCountMs();
    // Collect first: a handler may create or destroy windows and timers.
    std::vector<std::pair<CHeadlessWindow*, int>> due;
    for (CHeadlessWindow* window : m_windows) {
        if (window->HasEnded())
            continue;
        for (int id : window->DueTimers(now))
            due.emplace_back(window, id);
    }
    // A handler run earlier in this pass may have destroyed the window, ended it, killed this
    // timer or restarted it with SetTimer, so each entry is checked again; a timer restarted at
    // now gives now - lastTick = 0 and is skipped.
    for (const auto& [window, id] : due) {
        if (!IsLive(window) || window->HasEnded())
            continue;
        auto it = window->m_timers.find(id);
        if (it == window->m_timers.end() || now - it->second.lastTick < it->second.periodMs)
            continue;
        // lastTick moves to now rather than by one period, so a late timer fires once instead of
        // catching up.
        it->second.lastTick = now;
        window->Dialog().OnTimer(id);
    }
}

CDialog* CHeadlessUi::FindDialog(int templateId) const
{
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        if ((*it)->IsRunning() && (*it)->Template().id == templateId)
            return &(*it)->Dialog();
    }
    return nullptr;
}

CHeadlessWindow* CHeadlessUi::Reachable(CDialog& dialog) const
{
    // WindowOf gives nullptr for a dialog without a window or with one from another back end, so
    // those are unreachable.
    CHeadlessWindow* window = WindowOf(dialog);
    const auto at = std::find(m_windows.begin(), m_windows.end(), window);
    if (!window || at == m_windows.end())
        return nullptr;
    // Any running modal window registered after this one blocks it: with a main window and then
    // modal A, only A is reachable while A runs.
    const bool behindModal = std::any_of(at + 1, m_windows.end(), [](const CHeadlessWindow* later) {
        return later->IsModal() && later->IsRunning();
    });
    return behindModal ? nullptr : window;
}

CHeadlessWindow* CHeadlessUi::WindowOf(const CDialog& dialog)
{
    return dynamic_cast<CHeadlessWindow*>(dialog.Impl());
}

void CHeadlessUi::Click(CDialog& dialog, int id)
{
    CHeadlessWindow* window = Reachable(dialog);
    const CHeadlessWindow::Control* c = window ? window->FindControl(id) : nullptr;
    // A person cannot click what is disabled.
    if (!c || !c->enabled)
        return;
    // A radio button is checked, which clears the rest of its group; a check box toggles; push
    // buttons change nothing before the notification.
    switch (c->tmpl->kind) {
    case CtlKind::RadioButton:
        window->SetCheck(id, true);
        break;
    case CtlKind::CheckBox:
        window->SetCheck(id, !c->checked);
        break;
    case CtlKind::PushButton:
    case CtlKind::DefPushButton:
        break;
    default:
        return;   // nothing else reports clicks
    }
    // The state changes before OnCommand so the handler reads the new check state.
    dialog.OnCommand(id, NvNotify::Clicked);
}

void CHeadlessUi::Select(CDialog& dialog, int listId, int index)
{
    CHeadlessWindow* window = Reachable(dialog);
    const CHeadlessWindow::Control* c = window ? window->FindControl(listId) : nullptr;
    if (!c || !c->enabled || c->tmpl->kind != CtlKind::ListBox)
        return;
    // An out-of-range index clears the selection, and a notify list still reports SelChange for
    // it.
    window->ListSetSel(listId, index);
    // Only a list box with the notify style tells its dialog.
    if (c->tmpl->style & CTL_NOTIFY)
        dialog.OnCommand(listId, NvNotify::SelChange);
}

void CHeadlessUi::Type(CDialog& dialog, int editId, const std::string& text)
{
    CHeadlessWindow* window = Reachable(dialog);
    const CHeadlessWindow::Control* c = window ? window->FindControl(editId) : nullptr;
    if (!c || !c->enabled || c->tmpl->kind != CtlKind::Edit)
        return;
    window->SetText(editId, text);
    dialog.OnCommand(editId, NvNotify::EditChange);
}

void CHeadlessUi::Close(CDialog& dialog)
{
    // Only OnCancel is called; whether the dialog ends is up to its handler.
    if (Reachable(dialog))
        dialog.OnCancel();
}

void CHeadlessUi::ChooseSystemMenu(CDialog& dialog, int commandId)
{
    CHeadlessWindow* window = Reachable(dialog);
    if (!window)
        return;
    const auto& menu = window->SystemMenu();
    // Only commands added through AppendSystemMenu reach OnSysCommand.
    const bool present = std::any_of(menu.begin(), menu.end(), [&](const auto& e) { return e.first == commandId; });
    if (present)
        dialog.OnSysCommand(commandId);
}

void CHeadlessUi::AnswerNextMessageBox(int answer)
{
    m_answers.push_back(answer);
}

int CHeadlessUi::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    // Queued answers are used first-in first-out whatever the style; without one, a Yes/No box
    // gets IDNO and others IDOK.
    int answer = (style & MB_YESNO) ? IDNO : IDOK;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    m_boxes.push_back(ShownMessageBox{text, caption, style, answer});
    return answer;
}

void CHeadlessUi::AnswerNextFolderChooser(std::optional<std::string> folder)
{
    m_folderAnswers.push_back(std::move(folder));
}

bool CHeadlessUi::ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen)
{
    std::optional<std::string> answer;
    if (!m_folderAnswers.empty()) {
        answer = m_folderAnswers.front();
        m_folderAnswers.pop_front();
    }
    m_choosers.push_back(ShownFolderChooser{caption, startFolder, answer});
    // On cancel *chosen is left untouched.
    if (!answer)
        return false;
    *chosen = *answer;
    return true;
}

std::unique_ptr<CWindowImpl> CHeadlessUi::CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                          CWindowImpl* parent)
{
    // A parent from another back end becomes nullptr through the dynamic_cast.
    return std::make_unique<CHeadlessWindow>(*this, dialog, tmpl, dynamic_cast<CHeadlessWindow*>(parent));
}

bool CHeadlessUi::IsMessageWaiting()
{
    // A posted quit counts as waiting so the pump's next DispatchOneMessage sees it and returns
    // false.
    if (m_quitPosted)
        return true;
    const uint32_t now = GetTickCountMs();
    for (CHeadlessWindow* window : m_windows) {
        if (!window->HasEnded() && !window->DueTimers(now).empty())
            return true;
    }
    if (m_script.empty())
        return false;
    // A head step waiting for another dialog counts as nothing waiting, matching RunNextStep's
    // refusal.
    const int wanted = m_script.front().templateId;
    if (wanted == 0)
        return true;
    CHeadlessWindow* inner = Innermost();
    return inner && inner->Template().id == wanted;
}

bool CHeadlessUi::DispatchOneMessage()
{
    if (m_quitPosted)
        return false;
    const uint32_t now = GetTickCountMs();
    for (CHeadlessWindow* window : m_windows) {
        if (window->HasEnded())
            continue;
        const std::vector<int> due = window->DueTimers(now);
        if (!due.empty()) {
            // Only the first id DueTimers lists for the first window with a due timer fires; the
            // rest wait for later dispatches.
            window->m_timers[due.front()].lastTick = now;
            window->Dialog().OnTimer(due.front());
            return true;
        }
    }
    return RunNextStep();
}

void CHeadlessUi::PostQuitMessage(int exitCode)
{
    (void)exitCode;
    // The exit code is dropped; once set, every later dispatch and modal turn sees the quit.
    m_quitPosted = true;
}

void CHeadlessUi::Register(CHeadlessWindow* window)
{
    m_windows.push_back(window);
}

void CHeadlessUi::Unregister(CHeadlessWindow* window)
{
    // Unregistering drops every entry for the window, so IsLive fails for it afterwards.
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

// These hooks do nothing here; a derived back end may override them.
void CHeadlessUi::OnListAdded(int, int, int, const std::string&) {}
void CHeadlessUi::OnListDeleted(int, int, int) {}
void CHeadlessUi::OnProgressSet(int, int, int) {}

bool CHeadlessUi::OnModalIdle(CDialog&)
{
    // Returning false makes a modal loop with nothing to run cancel its dialog.
    return false;
}
