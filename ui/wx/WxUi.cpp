#include "ui/wx/WxUi.h"

#include <cstdio>
#include <cstdlib>

#include "ui/headless/HeadlessUi.h"
#include "ui/wx/WxText.h"
#include "ui/wx/WxWindow.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/init.h>

namespace {

// The wx application object: wx's own start-up parses no command line of ours.
class CNvWxApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

long IconStyle(unsigned style)
{
    switch (style & 0xF0u) {
    case MB_ICONERROR:
        return wxICON_ERROR;
    case MB_ICONWARNING:
        return wxICON_WARNING;
    case MB_ICONINFORMATION:
        return wxICON_INFORMATION;
    case 0x20u:
        return wxICON_QUESTION;
    default:
        return 0;   // wx's own choice; it refuses "no icon" on a Yes/No box
    }
}

} // namespace

int NvWxMessageBox(wxDialog* owner, const std::string& text, const std::string& caption, unsigned style)
{
    const bool yesNo = (style & MB_YESNO) != 0;
    // The generic box is a wx dialog like the program's own, so AT-SPI and
    // tests see its text and buttons the same way.
    wxGenericMessageDialog box(owner, NvToWx(text), NvToWx(caption), (yesNo ? wxYES_NO : wxOK) | IconStyle(style));
    const int answer = box.ShowModal();
    if (yesNo)
        return answer == wxID_YES ? IDYES : IDNO;
    return IDOK;
}

std::unique_ptr<CWindowImpl> CWxUi::CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                    CWindowImpl* parent)
{
    return std::make_unique<CWxWindow>(dialog, tmpl, dynamic_cast<CWxWindow*>(parent));
}

int CWxUi::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    return NvWxMessageBox(nullptr, text, caption, style);
}

bool CWxUi::IsMessageWaiting()
{
    if (m_quitPosted)
        return true;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    return (loop && loop->Pending()) || (wxTheApp && wxTheApp->HasPendingEvents());
}

bool CWxUi::DispatchOneMessage()
{
    if (m_quitPosted)
        return false;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop)
        return false;
    if (loop->IsRunning()) {
        // Inside a modal loop: exactly one native message, like PeekMessage.
        if (loop->Pending()) {
            loop->Dispatch();
            return true;
        }
        if (wxTheApp && wxTheApp->HasPendingEvents()) {
            wxTheApp->ProcessPendingEvents();
            return true;
        }
        return false;
    }
    // No loop is running (code that runs before or between dialogs): wx
    // dispatches only from a running loop, so let it process what waits.
    if (loop->IsYielding() || !IsMessageWaiting())
        return false;
    loop->YieldFor(wxEVT_CATEGORY_ALL);
    return true;
}

void CWxUi::PostQuitMessage(int exitCode)
{
    (void)exitCode;
    m_quitPosted = true;
    NvWxEndModalLoops(-1);
}

wxDialog* NvWxDialogOf(const CDialog& dialog)
{
    auto* window = dynamic_cast<CWxWindow*>(dialog.Impl());
    return window ? window->Window() : nullptr;
}

namespace {

void StopWx()
{
    wxTheApp->OnExit();
    wxEntryCleanup();
}

// False when wx could not start; then nothing is left to clean up.
bool StartWx(int argc, char** argv)
{
    wxApp::SetInstance(new CNvWxApp);
    // wxEntryStart frees the application object when it fails.
    if (!wxEntryStart(argc, argv))
        return false;
    if (wxTheApp->CallOnInit())
        return true;
    StopWx();
    return false;
}

} // namespace

int NvRunWxProgram(int argc, char** argv, const std::function<int()>& body)
{
    if (!StartWx(argc, argv)) {
        // wx's own log never reaches the terminal at this point, so say why here.
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open the window system (DISPLAY=%s)\n", argc > 0 ? argv[0] : "program",
                     display ? display : "");
        return 1;
    }
    int result = 1;
    {
        CWxUi ui;
        CScopedUiBackend scope(&ui);
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = body();
        wxTheApp->ProcessPendingEvents();
    }
    StopWx();
    return result;
}

bool NvWxShowStartupError(int argc, char** argv, const std::string& text, const std::string& caption)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !StartWx(argc, argv))
        return false;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        NvWxMessageBox(nullptr, text, caption, MB_OK | MB_ICONERROR);
    }
    StopWx();
    return true;
}
