/*
 * Implements the Win32 back end's calls on the thread's message queue and on MessageBoxW, handing
 * window creation to CWin32Window and returning nullptr when no dialog was made. m_quitPosted
 * records that a quit is pending. Once it is set, IsMessageWaiting reports true and
 * DispatchOneMessage dispatches nothing, so every loop sees the quit. A WM_QUIT taken from the
 * queue is posted again through QuitTaken for the loops outside.
 */
#include "ui/win32/Win32Ui.h"

#include "ui/headless/HeadlessUi.h"
#include "platform/win32/Text.h"
#include "ui/win32/Win32Window.h"

namespace {

void InitCommonControlsOnce()
{
    // The function-local static runs the initialisation on the first call only, though both the
    // constructor and the start-up error path call this.
    static const bool done = [] {
        INITCOMMONCONTROLSEX init{};
        init.dwSize = sizeof init;
        init.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
        return InitCommonControlsEx(&init) != FALSE;
    }();
    (void)done;
}

bool IsDialogWindow(HWND hwnd)
{
    wchar_t name[16] = {};
    // #32770 is the class name of dialogs made by the dialog manager; a longer name is cut to 15
    // characters and does not match.
    return GetClassNameW(hwnd, name, 16) > 0 && std::wstring(name) == L"#32770";
}

} // namespace

CWin32Ui::CWin32Ui()
{
    InitCommonControlsOnce();
}

std::unique_ptr<CWindowImpl> CWin32Ui::CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                       CWindowImpl* parent)
{
    // A parent that is not a CWin32Window becomes nullptr, and the dialog is then made as a main
    // window without an owner.
    auto window = std::make_unique<CWin32Window>(*this, dialog, tmpl, dynamic_cast<CWin32Window*>(parent));
    if (!window->Handle())
        return nullptr;
    return window;
}

int CWin32Ui::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    return NvWin32MessageBox(nullptr, text, caption, style);
}

bool CWin32Ui::IsMessageWaiting()
{
    if (m_quitPosted)
        return true;
    MSG msg;
    return PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
}

bool CWin32Ui::DispatchOneMessage()
{
    if (m_quitPosted)
        return false;
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    if (msg.message == WM_QUIT) {
        // QuitTaken posts the quit again, so the queue keeps it for the loops outside.
        QuitTaken(static_cast<int>(msg.wParam));
        return false;
    }
    NvWin32Dispatch(msg);
    return true;
}

void CWin32Ui::PostQuitMessage(int exitCode)
{
    m_quitPosted = true;
    ::PostQuitMessage(exitCode);
}

void CWin32Ui::QuitTaken(int exitCode)
{
    m_quitPosted = true;
    ::PostQuitMessage(exitCode);
}

void NvWin32Dispatch(MSG& msg)
{
    // IsDialogMessageW gets the top-level window, so keys pressed in a child control move within
    // its dialog; it returns true when it consumed the message.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && IsDialogWindow(root) && IsDialogMessageW(root, &msg))
        return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

int NvWin32MessageBox(HWND owner, const std::string& text, const std::string& caption, unsigned style)
{
    const bool yesNo = (style & MB_YESNO) != 0;
    // Only Yes/No or OK buttons are offered; the 0xF0 bits of style carry the icon, such as
    // MB_ICONERROR.
    UINT flags = (yesNo ? MB_YESNO : MB_OK) | (style & 0xF0u) | MB_SETFOREGROUND;
    if (!owner)
        flags |= MB_TASKMODAL;
    const int answer = MessageBoxW(owner, NvWideOrLatin1(text).c_str(), NvWideOrLatin1(caption).c_str(), flags);
    if (yesNo)
        return answer == IDYES ? IDYES : IDNO;
    return IDOK;
}

int NvRunWin32Program(const std::function<int()>& body)
{
    CWin32Ui ui;
    // scope is destroyed before ui, in reverse order of declaration, whether body returns or
    // throws.
    CScopedUiBackend scope(&ui);
    return body();
}

void NvWin32ShowStartupError(const std::string& text, const std::string& caption)
{
    InitCommonControlsOnce();
    NvWin32MessageBox(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

HWND NvWin32WindowOf(const CDialog& dialog)
{
    // dynamic_cast yields nullptr for a dialog without a window or with another back end's window.
    auto* window = dynamic_cast<CWin32Window*>(dialog.Impl());
    return window ? window->Handle() : nullptr;
}
