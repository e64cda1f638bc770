#include "ui/win32/Win32Window.h"

#include "ui/ControlRules.h"
#include "ui/win32/Win32Icon.h"
#include "ui/win32/Win32Template.h"
#include "platform/KeepAwake.h"
#include "platform/win32/Text.h"
#include "ui/win32/Win32Ui.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <shobjidl.h>

namespace {

// Windows raises shorter periods to this anyway; the other back ends do too.
constexpr uint32_t kMinTimerMs = 10;

// Posted on a change of the display's scale: by the time it arrives the
// dialog manager has scaled the dialog and its fonts.
constexpr UINT kFitLabelsAgain = WM_APP + 0x2E0;

// What an exception says, fit for standard error and a message box.
std::string DescribeFailure(const char* what)
{
    std::string text = what && *what ? what : "unknown error";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return text;
}

std::wstring WindowText(HWND hwnd)
{
    const int length = hwnd ? GetWindowTextLengthW(hwnd) : 0;
    if (length <= 0)
        return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

bool IsLabel(const CControlTemplate& ct)
{
    return ct.kind == CtlKind::Static || ct.kind == CtlKind::RadioButton || ct.kind == CtlKind::CheckBox;
}

// The layouts were drawn for the dialog font of their day; where the font
// of this system draws a label wider, the label grows to its text (to the
// right, where the layouts leave room) instead of losing its last word.
void GrowLabelToText(HWND control, CtlKind kind)
{
    const std::wstring text = WindowText(control);
    if (text.empty())
        return;
    HDC dc = GetDC(control);
    if (!dc)
        return;
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT need{};
    DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    int width = need.right - need.left;
    if (kind != CtlKind::Static)   // the box and the gap before the text
        width += GetSystemMetrics(SM_CXMENUCHECK) + 3 * GetSystemMetrics(SM_CXEDGE);
    RECT now{};
    GetWindowRect(control, &now);
    if (width > now.right - now.left)
        SetWindowPos(control, nullptr, 0, 0, width, now.bottom - now.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

CWin32Window::CWin32Window(CWin32Ui& ui, CDialog& dialog, const CDialogTemplate& tmpl, CWin32Window* parent)
    : m_ui(ui), m_dialog(dialog), m_tmpl(tmpl), m_owner(parent ? parent->Handle() : nullptr)
{
    const std::vector<uint16_t> words =
        NvBuildDialogTemplate(tmpl, m_owner ? DialogRole::Owned : DialogRole::MainWindow);
    // WM_INITDIALOG, inside this call, sets m_hwnd.
    const HWND made =
        CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                   m_owner, &CWin32Window::DialogProc, reinterpret_cast<LPARAM>(this));
    if (!made) {
        m_hwnd = nullptr;
        return;
    }
    m_hwnd = made;
    FindControls();
    m_ready = true;
}

CWin32Window::~CWin32Window()
{
    *m_alive = false;
    if (!m_hwnd)
        return;
    // Messages that come while the window goes (focus, its controls'
    // notifications) reach nobody.
    SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
    for (int id : m_timers)
        ::KillTimer(m_hwnd, static_cast<UINT_PTR>(id));
    if (m_ownerDisabled)
        EnableWindow(m_owner, TRUE);   // destroyed inside its own modal loop
    ::DestroyWindow(m_hwnd);
}

void CWin32Window::FindControls()
{
    // The dialog manager makes one child per template item, in order, so
    // also the controls nobody addresses by id (-1) are found: the icon.
    HWND child = GetWindow(m_hwnd, GW_CHILD);
    for (size_t i = 0; i < m_tmpl.controlCount && child; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const CControlTemplate& ct = m_tmpl.controls[i];
        if (ct.kind == CtlKind::Icon) {
            const int size = GetSystemMetrics(SM_CXICON);
            if (HICON icon = NvWin32Icon(IDR_MAINFRAME, size))
                SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        }
        if (IsLabel(ct))
            GrowLabelToText(child, ct.kind);
        if (ct.id != -1)
            m_controls[ct.id] = Control{&ct, child};
    }
    WidenToHoldControls();
}

void CWin32Window::WidenToHoldControls()
{
    // A label that grew past the dialog's right edge widens the dialog, with
    // the margin the layouts keep (7 dialog units).
    RECT margin{0, 0, 7, 0};
    MapDialogRect(m_hwnd, &margin);
    RECT client{};
    GetClientRect(m_hwnd, &client);
    int needed = client.right;
    for (HWND child = GetWindow(m_hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT place{};
        GetWindowRect(child, &place);
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&place), 2);
        if (place.right > client.right)
            needed = std::max(needed, static_cast<int>(place.right + margin.right));
    }
    if (needed == client.right)
        return;
    RECT frame{};
    GetWindowRect(m_hwnd, &frame);
    SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left + needed - client.right, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CWin32Window::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CWin32Window*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
        return TRUE;   // the first control with a tab stop gets the focus
    }
    auto* self = reinterpret_cast<CWin32Window*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self)
        return FALSE;
    // Nothing may unwind through the system's frames that called us: an
    // exception from a handler ends this dialog and is reported here.
    const std::shared_ptr<bool> alive = self->m_alive;
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& e) {
        Fail(*alive ? self : nullptr, DescribeFailure(e.what()));
    } catch (...) {
        Fail(*alive ? self : nullptr, DescribeFailure(nullptr));
    }
    return TRUE;
}

void CWin32Window::Fail(CWin32Window* window, const std::string& what)
{
    std::fprintf(stderr, "nvupdate: an internal error ended a window: %s\n", what.c_str());
    std::fflush(stderr);
    HWND owner = nullptr;
    if (window) {
        // No handler of this dialog runs any more; whoever waits for it to
        // end gets -1, as from a dialog that failed.
        window->m_ready = false;
        window->EndModal(-1);
        owner = window->m_owner;
    }
    NvWin32MessageBox(owner, "An internal error ended this window:\n" + what, "NVUPDATE", MB_OK | MB_ICONERROR);
}

void CWin32Window::FitLabelsAgain()
{
    HWND child = GetWindow(m_hwnd, GW_CHILD);
    for (size_t i = 0; i < m_tmpl.controlCount && child; ++i, child = GetWindow(child, GW_HWNDNEXT))
        if (IsLabel(m_tmpl.controls[i]))
            GrowLabelToText(child, m_tmpl.controls[i].kind);
    WidenToHoldControls();
}

INT_PTR CWin32Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        OnCommandMessage(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_TIMER: {
        const int id = static_cast<int>(wParam);
        // A tick of a killed timer can still be queued; no tick reaches a
        // dialog that has ended.
        if (m_ready && !m_ended && m_timers.count(id))
            m_dialog.OnTimer(id);
        return TRUE;
    }
    case WM_SYSCOMMAND: {
        // The low four bits of a system command are the system's own.
        const int command = static_cast<int>(wParam & 0xFFF0);
        for (int id : m_sysMenu) {
            if ((id & 0xFFF0) == command) {
                if (m_ready)
                    m_dialog.OnSysCommand(id);
                return TRUE;
            }
        }
        return FALSE;
    }
    case WM_CLOSE:
        // The close box is the user's Cancel; the dialog decides whether it ends.
        if (m_ready)
            m_dialog.OnCancel();
        return TRUE;
    case WM_DPICHANGED:
        // Moved to a display of another scale: the dialog manager scales the
        // dialog and its fonts (per-monitor awareness, v2, by the manifest),
        // and then the labels measure their text again in the new font.
        PostMessageW(m_hwnd, kFitLabelsAgain, 0, 0);
        return FALSE;
    case kFitLabelsAgain:
        FitLabelsAgain();
        return TRUE;
    case WM_QUERYENDSESSION:
        // A log-off or restart would cut an update off halfway: refused
        // while one runs (the window's shutdown-block reason says why).
        if (!NvKeepAwakeActive())
            return FALSE;
        SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, FALSE);
        return TRUE;
    default:
        return FALSE;
    }
}

void CWin32Window::OnCommandMessage(int id, int code, HWND from)
{
    if (!m_ready)
        return;
    // LOWORD of an id: -1 arrives as 0xFFFF; nobody addresses those controls.
    const Control* c = Find(static_cast<int16_t>(id) == -1 ? -1 : id);
    if (!c) {
        // Escape in a dialog without a Cancel button cancels it, as the
        // close box does; Enter without an OK button does nothing.
        if (id == IDCANCEL && !from)
            m_dialog.OnCancel();
        return;
    }
    NvNotify notify;
    switch (c->tmpl->kind) {
    case CtlKind::RadioButton:
    case CtlKind::CheckBox:
    case CtlKind::PushButton:
    case CtlKind::DefPushButton:
        if (code != BN_CLICKED)
            return;
        notify = NvNotify::Clicked;
        break;
    case CtlKind::ListBox:
        if (code != LBN_SELCHANGE || !(c->tmpl->style & CTL_NOTIFY))
            return;
        notify = NvNotify::SelChange;
        break;
    case CtlKind::Edit:
        // Only typing reports a change, not text set by the program.
        if (code != EN_CHANGE || id == m_quietEdit)
            return;
        notify = NvNotify::EditChange;
        break;
    default:
        return;
    }
    m_dialog.OnCommand(id, notify);   // may destroy this window: touch nothing after
}

const CWin32Window::Control* CWin32Window::Find(int id) const
{
    if (id == -1)
        return nullptr;
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

HWND CWin32Window::Kind(int id, CtlKind kind) const
{
    const Control* c = Find(id);
    return c && c->tmpl->kind == kind ? c->hwnd : nullptr;
}

HWND CWin32Window::List(int id) const
{
    return Kind(id, CtlKind::ListBox);
}

void CWin32Window::Show(bool show)
{
    if (!m_hwnd)
        return;
    // Showing a modeless dialog again after EndDialog makes it live again.
    if (show && !m_modal)
        m_ended = false;
    ShowWindow(m_hwnd, show ? SW_SHOW : SW_HIDE);
}

bool CWin32Window::IsShown() const
{
    return m_hwnd && IsWindowVisible(m_hwnd);
}

int CWin32Window::RunModal()
{
    if (m_ended || !m_hwnd)
        return m_result;    // ended while it initialised
    m_modal = true;
    // The owner takes no input while this dialog runs, as with DialogBox.
    m_ownerDisabled = m_owner && IsWindowEnabled(m_owner);
    if (m_ownerDisabled)
        EnableWindow(m_owner, FALSE);
    ShowWindow(m_hwnd, SW_SHOW);
    const std::shared_ptr<bool> alive = m_alive;
    while (!m_ended) {
        if (m_ui.QuitPosted()) {
            m_result = -1;
            break;
        }
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // WM_QUIT ends this loop and stays posted for the outer ones.
            m_ui.QuitTaken(got == 0 ? static_cast<int>(msg.wParam) : 0);
            m_result = -1;
            break;
        }
        NvWin32Dispatch(msg);
        if (!*alive)
            return IDCANCEL;    // a handler destroyed the dialog
    }
    m_ended = true;
    // The owner is enabled before this window hides, so that it, and not
    // some other program, becomes the active window.
    if (m_ownerDisabled) {
        EnableWindow(m_owner, TRUE);
        m_ownerDisabled = false;
    }
    ShowWindow(m_hwnd, SW_HIDE);
    m_modal = false;
    return m_result;
}

void CWin32Window::EndModal(int result)
{
    m_ended = true;     // no tick reaches a dialog that has ended
    m_result = result;
    if (!m_hwnd)
        return;
    // As EndDialog does: the owner takes input again and the dialog goes
    // from the screen at once, though the handler that ended it may still
    // run for a while before the modal loop returns.
    if (m_ownerDisabled) {
        EnableWindow(m_owner, TRUE);
        m_ownerDisabled = false;
    }
    ShowWindow(m_hwnd, SW_HIDE);
    if (m_modal)
        PostMessageW(m_hwnd, WM_NULL, 0, 0);   // wakes the loop should it be waiting
}

bool CWin32Window::HasControl(int id) const
{
    return Find(id) != nullptr;
}

void CWin32Window::Enable(int id, bool enable)
{
    if (const Control* c = Find(id))
        EnableWindow(c->hwnd, enable ? TRUE : FALSE);
}

bool CWin32Window::IsEnabled(int id) const
{
    const Control* c = Find(id);
    return c && IsWindowEnabled(c->hwnd);
}

void CWin32Window::SetText(int id, const std::string& text)
{
    const Control* c = Find(id);
    if (!c || c->tmpl->kind == CtlKind::ListBox || c->tmpl->kind == CtlKind::ProgressBar)
        return;
    // An edit reports EN_CHANGE for text set by code too; that one is not the user's.
    const int quietBefore = m_quietEdit;
    if (c->tmpl->kind == CtlKind::Edit)
        m_quietEdit = id;
    SetWindowTextW(c->hwnd, NvWideOrLatin1(text).c_str());
    m_quietEdit = quietBefore;
    if (IsLabel(*c->tmpl)) {
        GrowLabelToText(c->hwnd, c->tmpl->kind);
        WidenToHoldControls();
    }
}

std::string CWin32Window::GetText(int id) const
{
    const Control* c = Find(id);
    if (!c || c->tmpl->kind == CtlKind::ListBox || c->tmpl->kind == CtlKind::ProgressBar)
        return std::string();
    return NvUtf8(WindowText(c->hwnd));
}

void CWin32Window::SetCheck(int id, bool checked)
{
    const Control* c = Find(id);
    if (!c)
        return;
    if (c->tmpl->kind == CtlKind::RadioButton && checked) {
        // BM_SETCHECK leaves the others of the group alone; a click would not.
        for (int other : NvRadioGroupOf(m_tmpl, id)) {
            const Control* o = Find(other);
            if (o && other != id)
                SendMessageW(o->hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
    if (c->tmpl->kind == CtlKind::RadioButton || c->tmpl->kind == CtlKind::CheckBox)
        SendMessageW(c->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool CWin32Window::GetCheck(int id) const
{
    const Control* c = Find(id);
    if (!c || (c->tmpl->kind != CtlKind::RadioButton && c->tmpl->kind != CtlKind::CheckBox))
        return false;
    return SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CWin32Window::SetTitle(const std::string& text)
{
    if (m_hwnd)
        SetWindowTextW(m_hwnd, NvWideOrLatin1(text).c_str());
}

std::string CWin32Window::GetTitle() const
{
    return NvUtf8(WindowText(m_hwnd));
}

int CWin32Window::ListAdd(int id, const std::string& text)
{
    const Control* c = Find(id);
    if (!c || c->tmpl->kind != CtlKind::ListBox)
        return LB_ERR;
    int at = ListCount(id);
    // Placed here rather than by LBS_SORT (LB_INSERTSTRING does not sort),
    // so that every back end orders equal and mixed-case lines alike.
    if (c->tmpl->style & CTL_SORTED) {
        std::vector<std::string> lines;
        lines.reserve(static_cast<size_t>(at));
        for (int i = 0; i < at; ++i)
            lines.push_back(ListGetText(id, i));
        at = NvSortedInsertIndex(lines, text);
    }
    const std::wstring wide = NvWideOrLatin1(text);
    const LRESULT index = SendMessageW(c->hwnd, LB_INSERTSTRING, static_cast<WPARAM>(at),
                                       reinterpret_cast<LPARAM>(wide.c_str()));
    return index < 0 ? LB_ERR : static_cast<int>(index);
}

int CWin32Window::ListDelete(int id, int index)
{
    HWND list = List(id);
    if (!list || index < 0 || index >= ListCount(id))
        return LB_ERR;
    const LRESULT left = SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    // A list that loses its caret line (the last one, rewritten by delete and
    // add) may move the caret to the line before without drawing it there,
    // and its next move then "erases" a dotted focus rectangle that was never
    // drawn, leaving one behind (Wine's list box does). The caret line is
    // painted again as it now stands, so drawn and known caret agree.
    const LRESULT caret = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
    RECT line{};
    if (caret >= 0 &&
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(caret), reinterpret_cast<LPARAM>(&line)) != LB_ERR)
        InvalidateRect(list, &line, TRUE);
    return left < 0 ? LB_ERR : static_cast<int>(left);
}

int CWin32Window::ListCount(int id) const
{
    HWND list = List(id);
    const LRESULT count = list ? SendMessageW(list, LB_GETCOUNT, 0, 0) : 0;
    return count < 0 ? 0 : static_cast<int>(count);
}

int CWin32Window::ListGetSel(int id) const
{
    HWND list = List(id);
    const LRESULT sel = list ? SendMessageW(list, LB_GETCURSEL, 0, 0) : LB_ERR;
    return sel < 0 ? LB_ERR : static_cast<int>(sel);
}

int CWin32Window::ListSetSel(int id, int index)
{
    HWND list = List(id);
    if (!list)
        return LB_ERR;
    if (index < 0 || index >= ListCount(id)) {
        // Out of range clears the selection, as -1 does.
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        return LB_ERR;
    }
    const LRESULT sel = SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    return sel < 0 ? LB_ERR : static_cast<int>(sel);
}

void* CWin32Window::ListGetData(int id, int index) const
{
    HWND list = List(id);
    // LB_GETITEMDATA answers LB_ERR for a bad index, a value data may have.
    if (!list || index < 0 || index >= ListCount(id))
        return nullptr;
    return reinterpret_cast<void*>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

int CWin32Window::ListSetData(int id, int index, void* data)
{
    HWND list = List(id);
    if (!list || index < 0 || index >= ListCount(id))
        return LB_ERR;
    const LRESULT done =
        SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(data));
    return done < 0 ? LB_ERR : 0;
}

std::string CWin32Window::ListGetText(int id, int index) const
{
    HWND list = List(id);
    if (!list || index < 0 || index >= ListCount(id))
        return std::string();
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length <= 0)
        return std::string();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, length)));
    return NvUtf8(text);
}

void CWin32Window::ListReset(int id)
{
    if (HWND list = List(id))
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
}

void CWin32Window::ProgressSetRange(int id, int low, int high)
{
    auto it = m_controls.find(id);
    if (it == m_controls.end() || it->second.tmpl->kind != CtlKind::ProgressBar)
        return;
    Control& c = it->second;
    c.low = low;
    c.high = std::max(low, high);
    // The bar needs a range that is not empty to draw at all.
    SendMessageW(c.hwnd, PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(std::max(c.high, low + 1)));
}

void CWin32Window::ProgressSetPos(int id, int pos)
{
    const Control* c = Find(id);
    if (!c || c->tmpl->kind != CtlKind::ProgressBar)
        return;
    SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(std::clamp(pos, c->low, c->high)), 0);
}

int CWin32Window::ProgressGetPos(int id) const
{
    HWND bar = Kind(id, CtlKind::ProgressBar);
    return bar ? static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)) : 0;
}

bool CWin32Window::SetTimer(int timerId, uint32_t periodMs)
{
    if (!m_hwnd || !::SetTimer(m_hwnd, static_cast<UINT_PTR>(timerId), std::max(periodMs, kMinTimerMs), nullptr))
        return false;
    m_timers.insert(timerId);
    return true;
}

void CWin32Window::KillTimer(int timerId)
{
    if (m_timers.erase(timerId) && m_hwnd)
        ::KillTimer(m_hwnd, static_cast<UINT_PTR>(timerId));
}

void CWin32Window::Repaint()
{
    // Paints what is out of date in the dialog and its controls now, and
    // runs nothing else: no input, no timer, no close request.
    if (m_hwnd)
        RedrawWindow(m_hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

bool CWin32Window::AppendSystemMenu(int commandId, const std::string& text)
{
    HMENU menu = m_hwnd ? GetSystemMenu(m_hwnd, FALSE) : nullptr;
    if (!menu || !AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) ||
        !AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(commandId), NvWideOrLatin1(text).c_str()))
        return false;
    m_sysMenu.push_back(commandId);
    return true;
}

void CWin32Window::SetIcon(int iconId)
{
    if (!m_hwnd)
        return;
    if (HICON big = NvWin32Icon(iconId, GetSystemMetrics(SM_CXICON)))
        SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON little = NvWin32Icon(iconId, GetSystemMetrics(SM_CXSMICON)))
        SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little));
}

int CWin32Window::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    return NvWin32MessageBox(m_hwnd, text, caption, style);
}

bool CWin32Window::ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen)
{
    // The shell's own chooser, in its folder mode; it needs COM on this
    // thread for as long as it is open.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    bool picked = false;
    IFileOpenDialog* chooser = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&chooser)))) {
        DWORD options = 0;
        chooser->GetOptions(&options);
        chooser->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        chooser->SetTitle(NvWideOrLatin1(caption).c_str());
        IShellItem* start = nullptr;
        if (!startFolder.empty()
            && SUCCEEDED(SHCreateItemFromParsingName(NvWide(startFolder).c_str(), nullptr, IID_PPV_ARGS(&start)))) {
            chooser->SetFolder(start);
            start->Release();
        }
        IShellItem* result = nullptr;
        if (SUCCEEDED(chooser->Show(m_hwnd)) && SUCCEEDED(chooser->GetResult(&result))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                *chosen = NvUtf8(path);
                picked = !chosen->empty();
                CoTaskMemFree(path);
            }
            result->Release();
        }
        chooser->Release();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return picked;
}
