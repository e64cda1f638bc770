/*
 * Holds one dialog's controls, timers, system menu and modal state in memory for the headless back
 * end. The constructor builds one Control per template entry, keyed by id, and registers the
 * window with its CHeadlessUi; the destructor unregisters it unless the back end already cleared
 * m_ui. RunModal is the modal loop: each turn fires due timers, then runs one script step through
 * the back end, and cancels the dialog when nothing can run. List, check and progress operations
 * follow real control rules (sorted insertion, a selection that follows its item, radio groups,
 * clamping) and report list and progress changes to the back end's hooks.
 */
#include "ui/headless/HeadlessWindow.h"

#include "platform/Clock.h"
#include "ui/ControlRules.h"
#include "ui/headless/HeadlessUi.h"

#include <algorithm>

namespace {

// A modal loop gives up after this many turns even if the script keeps it
// busy, so a test can never hang on a dialog.
constexpr long kMaxModalTurns = 1000000;

// Windows raises shorter periods to its minimum timer resolution.
constexpr uint32_t kMinTimerMs = 10;

bool IsListIndex(const CHeadlessWindow::Control& c, int index)
{
    // The negative check comes first so the size_t cast never turns -1 into a huge index.
    return index >= 0 && static_cast<size_t>(index) < c.items.size();
}

} // namespace

CHeadlessWindow::CHeadlessWindow(CHeadlessUi& ui, CDialog& dialog, const CDialogTemplate& tmpl,
                                 CHeadlessWindow* parent)
    : m_ui(&ui), m_dialog(dialog), m_tmpl(tmpl), m_parent(parent), m_title(tmpl.caption ? tmpl.caption : "")
{
    for (size_t i = 0; i < tmpl.controlCount; ++i) {
        const CControlTemplate& ct = tmpl.controls[i];
        // Entries with id -1 are not stored, so no call can reach them; two entries with the same
        // id share one Control, the later one overwriting it.
        if (ct.id == -1)
            continue;
        Control& c = m_controls[ct.id];
        c.tmpl = &ct;
        c.text = ct.text ? ct.text : "";
        c.enabled = (ct.style & CTL_DISABLED) == 0;
    }
    m_ui->Register(this);
}

CHeadlessWindow::~CHeadlessWindow()
{
    if (m_ui)
        m_ui->Unregister(this);
}

bool CHeadlessWindow::IsRunning() const
{
    // A modal window runs until it ends; a modeless one runs while shown.
    return m_modal ? !m_ended : m_shown;
}

uint32_t CHeadlessWindow::TimerPeriod(int timerId) const
{
    const auto it = m_timers.find(timerId);
    // SetTimer stores at least kMinTimerMs, so 0 means no such timer.
    return it == m_timers.end() ? 0 : it->second.periodMs;
}

const CHeadlessWindow::Control* CHeadlessWindow::FindControl(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

CHeadlessWindow::Control* CHeadlessWindow::Find(int id)
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

CHeadlessWindow::Control* CHeadlessWindow::FindList(int id)
{
    Control* c = Find(id);
    // List calls on a control of another kind act as for an unknown id.
    return c && c->tmpl->kind == CtlKind::ListBox ? c : nullptr;
}

const CHeadlessWindow::Control* CHeadlessWindow::FindList(int id) const
{
    const Control* c = FindControl(id);
    return c && c->tmpl->kind == CtlKind::ListBox ? c : nullptr;
}

std::vector<std::string> CHeadlessWindow::ListLines(int id) const
{
    std::vector<std::string> lines;
    if (const Control* c = FindList(id)) {
        for (const Item& item : c->items)
            lines.push_back(item.text);
    }
    return lines;
}

void CHeadlessWindow::Show(bool show)
{
    m_shown = show;
    // Showing a modeless dialog again after EndDialog makes it live again.
    if (show && !m_modal)
        m_ended = false;
}

int CHeadlessWindow::RunModal()
{
    if (m_ended)
        return m_result;    // ended while it initialised
    m_modal = true;
    m_shown = true;
    // The loop ends as soon as m_ended is set, by EndModal, a quit, the turn limit or a cancel.
    for (long turn = 0; !m_ended; ++turn) {
        if (m_ui && m_ui->QuitPosted()) {
            // Like a Windows modal loop that meets WM_QUIT: it ends, and the
            // quit stays posted for the outer loop.
            m_ended = true;
            m_result = -1;
            break;
        }
        if (!m_ui || turn >= kMaxModalTurns) {
            m_ended = true;
            m_result = IDCANCEL;
            break;
        }
        // Timers run before the script step, and a timer handler may end the dialog, which the
        // next check catches.
        m_ui->RunDueTimers();
        if (m_ended)
            break;
        // This also cancels when the head step waits for a different template, since RunNextStep
        // refuses it and the loop would never advance.
        if (!m_ui->RunNextStep() && !m_ui->OnModalIdle(m_dialog)) {
            // Nobody will ever close this dialog: close it as the user would,
            // so its cancel handler still frees what it holds.
            m_ui->m_scriptRanOut = true;
            m_dialog.OnCancel();
            // OnCancel may already have ended the dialog with a result of its own; IDCANCEL is set
            // only if it did not.
            if (!m_ended) {
                m_ended = true;
                m_result = IDCANCEL;
            }
        }
    }
    // Clearing both flags makes the window stop running, so Innermost and Reachable pass over it
    // afterwards.
    m_modal = false;
    m_shown = false;
    return m_result;
}

void CHeadlessWindow::EndModal(int result)
{
    m_result = result;
    m_ended = true;
    // A modeless dialog hides on EndDialog; Show(true) makes it live again.
    if (!m_modal)
        m_shown = false;
}

void CHeadlessWindow::Enable(int id, bool enable)
{
    if (Control* c = Find(id))
        c->enabled = enable;
}

bool CHeadlessWindow::IsEnabled(int id) const
{
    const Control* c = FindControl(id);
    return c && c->enabled;
}

void CHeadlessWindow::SetText(int id, const std::string& text)
{
    if (Control* c = Find(id))
        c->text = text;
}

std::string CHeadlessWindow::GetText(int id) const
{
    const Control* c = FindControl(id);
    return c ? c->text : std::string();
}

void CHeadlessWindow::SetCheck(int id, bool checked)
{
    Control* c = Find(id);
    if (!c)
        return;
    if (c->tmpl->kind == CtlKind::CheckBox) {
        c->checked = checked;
    } else if (c->tmpl->kind == CtlKind::RadioButton) {
        if (checked) {
            // Checking a radio button first clears every button NvRadioGroupOf puts in its group;
            // unchecking touches only this one, and other kinds of control are ignored.
            for (int other : NvRadioGroupOf(m_tmpl, id)) {
                if (Control* o = Find(other))
                    o->checked = false;
            }
        }
        c->checked = checked;
    }
}

bool CHeadlessWindow::GetCheck(int id) const
{
    const Control* c = FindControl(id);
    return c && c->checked;
}

int CHeadlessWindow::ListAdd(int id, const std::string& text)
{
    Control* c = FindList(id);
    if (!c)
        return LB_ERR;
    int at = static_cast<int>(c->items.size());
    // In a sorted list the item goes where NvSortedInsertIndex places it among the current texts;
    // otherwise it is appended.
    if (c->tmpl->style & CTL_SORTED) {
        std::vector<std::string> texts;
        for (const Item& item : c->items)
            texts.push_back(item.text);
        at = NvSortedInsertIndex(texts, text);
    }
    c->items.insert(c->items.begin() + at, Item{text, nullptr});
    // The selection stays on its item, as in the real list box.
    if (c->sel != LB_ERR && c->sel >= at)
        ++c->sel;
    if (m_ui)
        m_ui->OnListAdded(m_tmpl.id, id, at, text);
    return at;
}

int CHeadlessWindow::ListDelete(int id, int index)
{
    Control* c = FindList(id);
    if (!c || !IsListIndex(*c, index))
        return LB_ERR;
    c->items.erase(c->items.begin() + index);
    // Example: selection 3 and deleting 1 gives 2; deleting the selected item leaves none
    // selected.
    if (c->sel == index)
        c->sel = LB_ERR;
    else if (c->sel > index)
        --c->sel;
    if (m_ui)
        m_ui->OnListDeleted(m_tmpl.id, id, index);
    // Returns the number of items left, as DeleteString promises.
    return static_cast<int>(c->items.size());
}

int CHeadlessWindow::ListCount(int id) const
{
    const Control* c = FindList(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

int CHeadlessWindow::ListGetSel(int id) const
{
    const Control* c = FindList(id);
    return c ? c->sel : LB_ERR;
}

int CHeadlessWindow::ListSetSel(int id, int index)
{
    Control* c = FindList(id);
    if (!c)
        return LB_ERR;
    if (!IsListIndex(*c, index)) {
        c->sel = LB_ERR;   // -1 clears the selection, and reports LB_ERR like Windows
        return LB_ERR;
    }
    c->sel = index;
    return index;
}

void* CHeadlessWindow::ListGetData(int id, int index) const
{
    const Control* c = FindList(id);
    return c && IsListIndex(*c, index) ? c->items[static_cast<size_t>(index)].data : nullptr;
}

int CHeadlessWindow::ListSetData(int id, int index, void* data)
{
    Control* c = FindList(id);
    if (!c || !IsListIndex(*c, index))
        return LB_ERR;
    c->items[static_cast<size_t>(index)].data = data;
    // Success returns 0; only out-of-range input gives LB_ERR.
    return 0;
}

std::string CHeadlessWindow::ListGetText(int id, int index) const
{
    const Control* c = FindList(id);
    return c && IsListIndex(*c, index) ? c->items[static_cast<size_t>(index)].text : std::string();
}

void CHeadlessWindow::ListReset(int id)
{
    if (Control* c = FindList(id)) {
        c->items.clear();
        c->sel = LB_ERR;
    }
}

void CHeadlessWindow::ProgressSetRange(int id, int low, int high)
{
    if (Control* c = Find(id)) {
        c->low = low;
        c->high = high;
        // std::max keeps the upper bound at least low, as std::clamp requires: low 0, high -5 pins
        // pos to 0. A new range does not call OnProgressSet.
        c->pos = std::clamp(c->pos, low, std::max(low, high));
    }
}

void CHeadlessWindow::ProgressSetPos(int id, int pos)
{
    // A progress bar clamps to its range.
    if (Control* c = Find(id)) {
        c->pos = std::clamp(pos, c->low, std::max(c->low, c->high));
        if (m_ui)
            m_ui->OnProgressSet(m_tmpl.id, id, c->pos);
    }
}

int CHeadlessWindow::ProgressGetPos(int id) const
{
    const Control* c = FindControl(id);
    return c ? c->pos : 0;
}

bool CHeadlessWindow::SetTimer(int timerId, uint32_t periodMs)
{
    // Setting an existing timer again restarts its period.
    m_timers[timerId] = Timer{std::max(periodMs, kMinTimerMs), GetTickCountMs()};
    return true;
}

void CHeadlessWindow::KillTimer(int timerId)
{
    m_timers.erase(timerId);
}

std::vector<int> CHeadlessWindow::DueTimers(uint32_t now) const
{
    std::vector<int> due;
    for (const auto& [id, timer] : m_timers) {
        // Unsigned subtraction still gives the elapsed time when the tick count wraps past zero.
        if (now - timer.lastTick >= timer.periodMs)
            due.push_back(id);
    }
    return due;
}

void CHeadlessWindow::Repaint()
{
    // The count and optional observer let a test see each UpdateWindow call.
    ++m_repaints;
    if (m_repaintObserver)
        m_repaintObserver(*this);
}

bool CHeadlessWindow::AppendSystemMenu(int commandId, const std::string& text)
{
    // Entries are appended without a duplicate check, always succeeding.
    m_sysMenu.emplace_back(commandId, text);
    return true;
}

int CHeadlessWindow::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    // After the back end is gone, a message box returns IDCANCEL without recording anything.
    return m_ui ? m_ui->MessageBox(text, caption, style) : IDCANCEL;
}

bool CHeadlessWindow::ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen)
{
    // Without a back end the chooser reports cancel and leaves *chosen untouched.
    return m_ui && m_ui->ChooseFolder(caption, startFolder, chosen);
}
