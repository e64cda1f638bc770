#include "ui/wx/WxWindow.h"

#include "ui/ControlRules.h"
#include "ui/wx/WxGtk.h"
#include "ui/wx/WxList.h"
#include "ui/wx/WxText.h"
#include "ui/wx/WxUi.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>

namespace {

constexpr uint32_t kMinTimerMs = 10;
// A row selected by code comes into view within a few of GTK's frames.
constexpr int kScrollRounds = 10;
constexpr unsigned long kFrameMs = 20;

// Repaints under way (UpdateWindow). A repaint lets GTK run its paint and
// layout work, and with it come the window manager's close requests and the
// window timers; on Windows a repaint runs nothing but painting, so those
// wait (queued wx events) until the program is back in its event loop.
int g_repaintDepth = 0;

long DialogStyle(const CDialogTemplate& tmpl, bool mainWindow)
{
    long style = wxCAPTION;
    if (tmpl.style & DLG_SYSMENU)
        style |= wxSYSTEM_MENU | wxCLOSE_BOX;
    if (tmpl.style & DLG_TOOL_WINDOW)
        style |= wxFRAME_TOOL_WINDOW;
    // A dialog without an owner is the program's main window: the user may
    // minimise it while waiting, and it is nobody else's child.
    if (mainWindow)
        style |= wxMINIMIZE_BOX | wxDIALOG_NO_PARENT;
    return style;
}

// GTK lays out and draws from its own idle and frame-clock sources: let
// those and the paint events run, but hold back user input, which the
// caller is not ready for. False when a yield is already running.
bool YieldForPaint()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop || loop->IsYielding())
        return false;
    ++g_repaintDepth;
    loop->YieldFor(wxEVT_CATEGORY_UI);
    --g_repaintDepth;
    return true;
}

wxImage IconImage(int iconId)
{
    const CIconImage* icon = FindIconResource(iconId);
    if (!icon)
        return wxImage();
    wxImage image(icon->width, icon->height);
    image.InitAlpha();
    for (int y = 0; y < icon->height; ++y) {
        for (int x = 0; x < icon->width; ++x) {
            const uint8_t* px = icon->rgba + (static_cast<size_t>(y) * static_cast<size_t>(icon->width) +
                                              static_cast<size_t>(x)) * 4;
            image.SetRGB(x, y, px[0], px[1], px[2]);
            image.SetAlpha(x, y, px[3]);
        }
    }
    return image;
}

} // namespace

// ---- the wx window ----

CWxDialogWindow::CWxDialogWindow(CWxWindow* owner, wxWindow* parent, const CDialogTemplate& tmpl)
    : wxDialog(parent, wxID_ANY, NvToWx(tmpl.caption ? tmpl.caption : ""), wxDefaultPosition, wxDefaultSize,
               DialogStyle(tmpl, parent == nullptr)),
      m_owner(owner)
{
    if (!parent)
        NvGtkMakeMainWindow(this);
    Bind(wxEVT_BUTTON, &CWxDialogWindow::OnButton, this);
    Bind(wxEVT_RADIOBUTTON, &CWxDialogWindow::OnRadio, this);
    Bind(wxEVT_CHECKBOX, &CWxDialogWindow::OnCheck, this);
    Bind(wxEVT_LISTBOX, &CWxDialogWindow::OnListSel, this);
    Bind(wxEVT_TEXT, &CWxDialogWindow::OnText, this);
    Bind(wxEVT_CLOSE_WINDOW, &CWxDialogWindow::OnClose, this);
    Bind(wxEVT_CONTEXT_MENU, &CWxDialogWindow::OnContextMenu, this);
    // Controls keep their template places: no automatic layout (wx would
    // stretch a lone control, like the connecting dialog's list, to fill it).
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    // Escape cancels every dialog, as on Windows, whether or not it has a
    // Cancel button.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && m_owner) {
            m_owner->Dialog().OnCancel();
            return;
        }
        event.Skip();
    });
}

void CWxDialogWindow::OnButton(wxCommandEvent& event)
{
    if (m_owner)
        m_owner->Notify(event.GetId(), NvNotify::Clicked);
}

void CWxDialogWindow::OnRadio(wxCommandEvent& event)
{
    if (!m_owner)
        return;
    m_owner->CheckRadio(event.GetId());
    m_owner->Notify(event.GetId(), NvNotify::Clicked);
}

void CWxDialogWindow::OnCheck(wxCommandEvent& event)
{
    if (m_owner)
        m_owner->Notify(event.GetId(), NvNotify::Clicked);
}

void CWxDialogWindow::OnListSel(wxCommandEvent& event)
{
    if (!m_owner)
        return;
    const CControlTemplate* ct = m_owner->ControlTemplate(event.GetId());
    if (ct && (ct->style & CTL_NOTIFY))
        m_owner->Notify(event.GetId(), NvNotify::SelChange);
}

void CWxDialogWindow::OnText(wxCommandEvent& event)
{
    if (m_owner)
        m_owner->Notify(event.GetId(), NvNotify::EditChange);
}

void CWxDialogWindow::OnClose(wxCloseEvent& event)
{
    if (!m_owner) {
        event.Skip();
        return;
    }
    // The close box is the user's Cancel; the dialog decides whether it ends.
    if (event.CanVeto())
        event.Veto();
    if (g_repaintDepth > 0) {
        // The program is repainting in the middle of its work (a connection
        // attempt, an update step). Like every other user action, the close
        // waits until that work has returned to the event loop; run now, it
        // would end the dialog and free its records under the running code.
        CallAfter([this] {
            if (m_owner)
                m_owner->Dialog().OnCancel();
        });
        return;
    }
    m_owner->Dialog().OnCancel();
}

void CWxDialogWindow::OnContextMenu(wxContextMenuEvent& event)
{
    // GTK windows have no system menu: its entries appear as the dialog's
    // context menu (right click or the menu key on the dialog). An edit keeps
    // its own menu (cut, copy, paste): the event comes up from it, and left
    // unhandled GTK shows the edit's menu.
    if (!m_owner || m_owner->SystemMenu().empty() || dynamic_cast<wxTextCtrl*>(event.GetEventObject())) {
        event.Skip();
        return;
    }
    wxMenu menu;
    for (const auto& [id, text] : m_owner->SystemMenu())
        menu.Append(id, NvToWx(text));
    const int chosen = GetPopupMenuSelectionFromUser(menu);
    if (chosen != wxID_NONE && m_owner)
        m_owner->Dialog().OnSysCommand(chosen);
}

// ---- the framework's window ----

namespace {
std::vector<CWxWindow*>& LiveWindows()
{
    static std::vector<CWxWindow*> windows;
    return windows;
}
} // namespace

void NvWxEndModalLoops(int result)
{
    // Innermost first, like WM_QUIT passing outwards through nested loops.
    std::vector<CWxWindow*> windows = LiveWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if ((*it)->Window()->IsModal())
            (*it)->EndModal(result);
    }
}

CWxWindow::CWxWindow(CDialog& dialog, const CDialogTemplate& tmpl, CWxWindow* parent)
    : m_dialog(dialog), m_tmpl(tmpl), m_wnd(new CWxDialogWindow(this, parent ? parent->Window() : nullptr, tmpl))
{
    Build();
    LiveWindows().push_back(this);
}

CWxWindow::~CWxWindow()
{
    auto& live = LiveWindows();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    for (auto& [id, timer] : m_timers)
        timer->Stop();
    *m_alive = false;
    m_wnd->Detach();
    if (m_wnd->IsModal())
        m_wnd->EndModal(IDCANCEL);
    // Gone from the screen now; deleted later, since the window may be in
    // the middle of one of its own events.
    m_wnd->Hide();
    m_wnd->Destroy();
    if (m_timerDepth > 0) {
        // Destroyed from inside a timer's Notify: the timer must outlive it.
        auto doomed = std::make_shared<std::map<int, std::unique_ptr<CTimer>>>(std::move(m_timers));
        auto graveyard = std::make_shared<std::vector<std::unique_ptr<CTimer>>>(std::move(m_deadTimers));
        if (wxTheApp)
            wxTheApp->CallAfter([doomed, graveyard] {});
        else
            doomed->clear();
    }
}

void CWxWindow::Build()
{
    // Dialog units from the dialog font, as Windows computes them: the
    // average width of the letters and the height of a line.
    const wxFont font(wxFontInfo(m_tmpl.fontSize).Family(wxFONTFAMILY_SWISS));
    m_wnd->SetFont(font);
    const wxSize ext = m_wnd->GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int baseX = std::max(1, (ext.x / 26 + 1) / 2);
    const int baseY = std::max(1, m_wnd->GetCharHeight());
    const auto px = [&](int x) { return (x * baseX + 2) / 4; };
    const auto py = [&](int y) { return (y * baseY + 4) / 8; };

    m_wnd->SetClientSize(px(m_tmpl.cx), py(m_tmpl.cy));
    for (size_t i = 0; i < m_tmpl.controlCount; ++i) {
        const CControlTemplate& ct = m_tmpl.controls[i];
        const int wxId = ct.id == -1 ? wxID_ANY : ct.id;
        const wxPoint pos(px(ct.x), py(ct.y));
        const wxSize size(px(ct.cx), py(ct.cy));
        const wxString text = NvToWx(ct.text ? ct.text : "");
        wxWindow* w = nullptr;
        switch (ct.kind) {
        case CtlKind::GroupBox:
            w = new wxStaticBox(m_wnd, wxId, text, pos, size);
            break;
        case CtlKind::RadioButton: {
            // GTK joins a radio to the previous radio of the dialog unless it
            // starts a group, which matches the template's groups.
            const std::vector<int> group = NvRadioGroupOf(m_tmpl, ct.id);
            const bool first = !group.empty() && group.front() == ct.id;
            w = new wxRadioButton(m_wnd, wxId, text, pos, size, first ? wxRB_GROUP : 0);
            break;
        }
        case CtlKind::CheckBox:
            w = new wxCheckBox(m_wnd, wxId, text, pos, size);
            break;
        case CtlKind::PushButton:
        case CtlKind::DefPushButton: {
            auto* button = new wxButton(m_wnd, wxId, text, pos, size);
            if (ct.kind == CtlKind::DefPushButton)
                button->SetDefault();
            w = button;
            break;
        }
        case CtlKind::ListBox:
            w = new wxListBox(m_wnd, wxId, pos, size, 0, nullptr,
                              wxLB_SINGLE | ((ct.style & CTL_VSCROLL) ? wxLB_NEEDED_SB : 0));
            NvGtkUseClassicScrollBars(w);
            break;
        case CtlKind::Edit:
            w = new wxTextCtrl(m_wnd, wxId, wxString(), pos, size, (ct.style & CTL_PASSWORD) ? wxTE_PASSWORD : 0);
            break;
        case CtlKind::Static:
            w = new wxStaticText(m_wnd, wxId, text, pos, size);
            break;
        case CtlKind::Icon: {
            const wxImage image = IconImage(IDR_MAINFRAME);
            w = new wxStaticBitmap(m_wnd, wxId, image.IsOk() ? wxBitmap(image) : wxBitmap(), pos);
            break;
        }
        case CtlKind::ProgressBar:
            w = new wxGauge(m_wnd, wxId, 100, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
            break;
        }
        if (!w)
            continue;
        // GTK's controls refuse to be lower than their theme's minimum:
        // grow them about the template's centre line instead of clipping.
        if (ct.kind != CtlKind::ListBox && ct.kind != CtlKind::GroupBox) {
            const wxSize best = w->GetBestSize();
            wxRect rect(pos, size);
            if (best.y > size.y) {
                rect.y -= (best.y - size.y) / 2;
                rect.height = best.y;
            }
            // A label wider than drawn (the Linux font runs wider than the
            // one the layout was drawn with) keeps its last letters.
            if ((ct.kind == CtlKind::RadioButton || ct.kind == CtlKind::CheckBox || ct.kind == CtlKind::Static) &&
                best.x > size.x)
                rect.width = best.x;
            w->SetSize(rect);
        }
        if (ct.style & CTL_DISABLED)
            w->Disable();
        if (ct.id != -1)
            m_controls[ct.id] = Control{&ct, w, 0, {}};
    }
}

const CWxWindow::Control* CWxWindow::Find(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

const CControlTemplate* CWxWindow::ControlTemplate(int id) const
{
    const Control* c = Find(id);
    return c ? c->tmpl : nullptr;
}

CWxWindow::Control* CWxWindow::FindList(int id)
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() || it->second.tmpl->kind != CtlKind::ListBox ? nullptr : &it->second;
}

wxListBox* CWxWindow::List(int id) const
{
    const Control* c = Find(id);
    return c && c->tmpl->kind == CtlKind::ListBox ? static_cast<wxListBox*>(c->window) : nullptr;
}

void CWxWindow::Notify(int id, NvNotify code)
{
    if (id == wxID_ANY || !Find(id))
        return;
    m_dialog.OnCommand(id, code);   // may destroy this window: touch nothing after
}

void CWxWindow::CheckRadio(int id)
{
    SetCheck(id, true);
}

void CWxWindow::FireTimer(int timerId)
{
    if (m_ended)
        return;
    if (g_repaintDepth > 0) {
        // GTK runs due timers inside a repaint; the tick comes once the
        // program is back in its event loop, as a late WM_TIMER would.
        if (m_deferredTicks.insert(timerId).second) {
            m_wnd->CallAfter([this, alive = m_alive, timerId] {
                if (!*alive)
                    return;
                m_deferredTicks.erase(timerId);
                if (m_timers.count(timerId))
                    FireTimer(timerId);
            });
        }
        return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    ++m_timerDepth;
    m_dialog.OnTimer(timerId);
    if (*alive)
        --m_timerDepth;
}

void CWxWindow::Show(bool show)
{
    if (show && !m_wnd->IsModal())
        m_ended = false;
    m_wnd->Show(show);
}

bool CWxWindow::IsShown() const
{
    return m_wnd->IsShown();
}

int CWxWindow::RunModal()
{
    if (m_ended)
        return m_result;    // ended while it initialised
    const int result = m_wnd->ShowModal();
    m_ended = true;
    return result;
}

void CWxWindow::EndModal(int result)
{
    m_ended = true;     // no tick reaches a dialog that has ended
    m_result = result;
    if (m_wnd->IsModal())
        m_wnd->EndModal(result);
    else
        m_wnd->Hide();
}

bool CWxWindow::HasControl(int id) const
{
    return Find(id) != nullptr;
}

void CWxWindow::Enable(int id, bool enable)
{
    if (const Control* c = Find(id))
        c->window->Enable(enable);
}

bool CWxWindow::IsEnabled(int id) const
{
    const Control* c = Find(id);
    return c && c->window->IsThisEnabled();
}

void CWxWindow::SetText(int id, const std::string& text)
{
    const Control* c = Find(id);
    if (!c)
        return;
    // ChangeValue: only what the user types reports a change.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(c->window))
        edit->ChangeValue(NvToWx(text));
    else
        c->window->SetLabel(NvToWx(text));
}

std::string CWxWindow::GetText(int id) const
{
    const Control* c = Find(id);
    if (!c)
        return std::string();
    if (auto* edit = dynamic_cast<wxTextCtrl*>(c->window))
        return NvFromWx(edit->GetValue());
    if (c->tmpl->kind == CtlKind::ListBox)
        return std::string();
    return NvFromWx(c->window->GetLabel());
}

void CWxWindow::SetCheck(int id, bool checked)
{
    const Control* c = Find(id);
    if (!c)
        return;
    if (auto* box = dynamic_cast<wxCheckBox*>(c->window)) {
        box->SetValue(checked);
    } else if (auto* radio = dynamic_cast<wxRadioButton*>(c->window)) {
        if (checked) {
            for (int other : NvRadioGroupOf(m_tmpl, id)) {
                const Control* o = Find(other);
                if (o && other != id)
                    static_cast<wxRadioButton*>(o->window)->SetValue(false);
            }
        }
        radio->SetValue(checked);
    }
}

bool CWxWindow::GetCheck(int id) const
{
    const Control* c = Find(id);
    if (!c)
        return false;
    if (auto* box = dynamic_cast<wxCheckBox*>(c->window))
        return box->GetValue();
    if (auto* radio = dynamic_cast<wxRadioButton*>(c->window))
        return radio->GetValue();
    return false;
}

void CWxWindow::SetTitle(const std::string& text)
{
    m_wnd->SetTitle(NvToWx(text));
}

std::string CWxWindow::GetTitle() const
{
    return NvFromWx(m_wnd->GetTitle());
}

int CWxWindow::ListAdd(int id, const std::string& text)
{
    Control* c = FindList(id);
    if (!c)
        return LB_ERR;
    auto* list = static_cast<wxListBox*>(c->window);
    int at = static_cast<int>(c->lines.size());
    // Sorted here, not by GTK, so that the order is the Windows one.
    if (c->tmpl->style & CTL_SORTED)
        at = NvSortedInsertIndex(c->lines, text);
    // The selection stays on its item, as in the Windows list box, and the
    // rows in view stay where they are.
    CKeepListView keep(list);
    // Inserting with (empty) untyped data fixes the list's data kind at once.
    list->Insert(NvToWx(NvListRowText(text)), static_cast<unsigned>(at), static_cast<void*>(nullptr));
    c->lines.insert(c->lines.begin() + at, text);
    keep.Inserted(at);
    return at;
}

int CWxWindow::ListDelete(int id, int index)
{
    Control* c = FindList(id);
    if (!c || index < 0 || static_cast<size_t>(index) >= c->lines.size())
        return LB_ERR;
    auto* list = static_cast<wxListBox*>(c->window);
    CKeepListView keep(list);
    list->Delete(static_cast<unsigned>(index));
    c->lines.erase(c->lines.begin() + index);
    keep.Deleted(index);
    return static_cast<int>(c->lines.size());
}

int CWxWindow::ListCount(int id) const
{
    wxListBox* list = List(id);
    return list ? static_cast<int>(list->GetCount()) : 0;
}

int CWxWindow::ListGetSel(int id) const
{
    wxListBox* list = List(id);
    if (!list)
        return LB_ERR;
    const int sel = list->GetSelection();
    return sel == wxNOT_FOUND ? LB_ERR : sel;
}

int CWxWindow::ListSetSel(int id, int index)
{
    Control* c = FindList(id);
    if (!c)
        return LB_ERR;
    auto* list = static_cast<wxListBox*>(c->window);
    if (index < 0 || static_cast<unsigned>(index) >= list->GetCount()) {
        list->SetSelection(wxNOT_FOUND);
        c->scrollOwed = false;
        return LB_ERR;
    }
    list->SetSelection(index);
    // Selecting scrolls the item into view, as the log of the update dialog
    // needs; the next repaint sees that it happens (Repaint).
    list->EnsureVisible(index);
    c->scrollOwed = true;
    return index;
}

void* CWxWindow::ListGetData(int id, int index) const
{
    wxListBox* list = List(id);
    if (!list || index < 0 || static_cast<unsigned>(index) >= list->GetCount())
        return nullptr;
    return list->GetClientData(static_cast<unsigned>(index));
}

int CWxWindow::ListSetData(int id, int index, void* data)
{
    wxListBox* list = List(id);
    if (!list || index < 0 || static_cast<unsigned>(index) >= list->GetCount())
        return LB_ERR;
    list->SetClientData(static_cast<unsigned>(index), data);
    return 0;
}

std::string CWxWindow::ListGetText(int id, int index) const
{
    const Control* c = Find(id);
    if (!c || c->tmpl->kind != CtlKind::ListBox || index < 0 || static_cast<size_t>(index) >= c->lines.size())
        return std::string();
    return c->lines[static_cast<size_t>(index)];
}

void CWxWindow::ListReset(int id)
{
    if (Control* c = FindList(id)) {
        static_cast<wxListBox*>(c->window)->Clear();
        c->lines.clear();
    }
}

void CWxWindow::ProgressSetRange(int id, int low, int high)
{
    auto it = m_controls.find(id);
    if (it == m_controls.end() || it->second.tmpl->kind != CtlKind::ProgressBar)
        return;
    auto* gauge = static_cast<wxGauge*>(it->second.window);
    it->second.low = low;
    gauge->SetRange(std::max(1, high - low));
}

void CWxWindow::ProgressSetPos(int id, int pos)
{
    const Control* c = Find(id);
    if (!c || c->tmpl->kind != CtlKind::ProgressBar)
        return;
    auto* gauge = static_cast<wxGauge*>(c->window);
    gauge->SetValue(std::clamp(pos - c->low, 0, gauge->GetRange()));
}

int CWxWindow::ProgressGetPos(int id) const
{
    const Control* c = Find(id);
    if (!c || c->tmpl->kind != CtlKind::ProgressBar)
        return 0;
    return static_cast<wxGauge*>(c->window)->GetValue() + c->low;
}

bool CWxWindow::SetTimer(int timerId, uint32_t periodMs)
{
    if (m_timerDepth == 0)
        m_deadTimers.clear();
    auto& timer = m_timers[timerId];
    if (!timer)
        timer = std::make_unique<CTimer>(*this, timerId);
    return timer->Start(static_cast<int>(std::max(periodMs, kMinTimerMs)));
}

void CWxWindow::KillTimer(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return;
    it->second->Stop();
    // A timer may kill itself from its own Notify: keep it until no timer
    // handler of this window is running.
    m_deadTimers.push_back(std::move(it->second));
    m_timers.erase(it);
    if (m_timerDepth == 0)
        m_deadTimers.clear();
}

void CWxWindow::Repaint()
{
    m_wnd->Refresh();
    m_wnd->Update();
    const bool yielded = YieldForPaint();
    // GTK scrolls to a row selected by code only once it has measured the
    // row, a frame or more later. The caller may sleep now with no events
    // running (the connecting dialog's last line stays 5 s): without this
    // the newest row would stay a strip at the list's bottom edge.
    for (auto& [id, c] : m_controls) {
        if (!c.scrollOwed)
            continue;
        c.scrollOwed = false;
        auto* list = static_cast<wxListBox*>(c.window);
        const int sel = list->GetSelection();
        for (int round = 0; yielded && sel != wxNOT_FOUND && round < kScrollRounds &&
                            !NvGtkListRowInView(list, sel);
             ++round) {
            list->EnsureVisible(sel);
            wxMilliSleep(kFrameMs);
            YieldForPaint();
        }
    }
    m_wnd->Update();
}

bool CWxWindow::AppendSystemMenu(int commandId, const std::string& text)
{
    m_sysMenu.emplace_back(commandId, text);
    return true;
}

void CWxWindow::SetIcon(int iconId)
{
    const wxImage image = IconImage(iconId);
    if (!image.IsOk())
        return;
    wxIconBundle bundle;
    for (int size : {32, 16}) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(size == image.GetWidth() ? image : image.Scale(size, size, wxIMAGE_QUALITY_HIGH)));
        bundle.AddIcon(icon);
    }
    m_wnd->SetIcons(bundle);
}

int CWxWindow::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    return NvWxMessageBox(m_wnd, text, caption, style);
}

bool CWxWindow::ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen)
{
    // On GTK this is GTK's own folder chooser.
    wxDirDialog chooser(m_wnd, NvToWx(caption), NvToWx(startFolder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return false;
    *chosen = NvFromWx(chooser.GetPath());
    return !chosen->empty();
}
