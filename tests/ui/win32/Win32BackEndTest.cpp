// What the Win32 back end must get right beyond the shared contract: what a
// person does is reported and what code does is not, the keys and the close
// box of a dialog, the system menu, the icon's pixels, the template's bytes
// as windows in dialog units, the quit through nested modal loops, a repaint
// that runs nothing else, a rewritten list line that leaves no focus
// rectangle, text across the UTF-16 boundary, and a log-off refused while an
// update holds the computer.
#include "Win32Driver.h"

#include "platform/KeepAwake.h"
#include "res/Template.h"
#include "ui/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kGiveUpTimer = 99;

class CRecordingDlg : public CDialog {
public:
    explicit CRecordingDlg(int templateId, CDialog* parent = nullptr) : CDialog(templateId, parent) {}
    std::vector<std::pair<int, NvNotify>> m_commands;
    std::vector<int> m_sysCommands;
    int m_cancels = 0;
    int m_ticks = 0;

protected:
    void OnCommand(int controlId, NvNotify code) override
    {
        m_commands.emplace_back(controlId, code);
        CDialog::OnCommand(controlId, code);
    }
    void OnSysCommand(int commandId) override { m_sysCommands.push_back(commandId); }
    void OnCancel() override
    {
        ++m_cancels;
        CDialog::OnCancel();
    }
    void OnTimer(int timerId) override
    {
        if (timerId == kGiveUpTimer)
            EndDialog(42);
        else
            ++m_ticks;
    }
};

class Win32BackEnd : public testing::Test {
protected:
    CWin32Driver m_driver;
    CScopedUiBackend m_scope{m_driver.Backend()};
};

HWND Control(const CDialog& dialog, int id)
{
    return GetDlgItem(NvWin32WindowOf(dialog), id);
}

TEST_F(Win32BackEnd, WhatThePersonDoesIsReportedAndWhatCodeDoesIsNot)
{
    CRecordingDlg dlg(102);
    ASSERT_TRUE(dlg.Create());
    CListBox list;
    CDataExchange dx(&dlg, false);
    DDX_Control(&dx, 1001, list);
    list.AddString("ALPHA (10.0.0.1:5000)");
    list.AddString("BRAVO (10.0.0.2:5000)");

    dlg.SetControlText(1004, "HOUSE-7");
    dlg.SetControlText(1005, "secret");
    dlg.SetCheck(1003, true);
    list.SetCurSel(1);
    EXPECT_TRUE(dlg.m_commands.empty()) << "the program's own changes were reported as the user's";

    // Typing replaces the selected text, as in any edit.
    for (int edit : {1004, 1005}) {
        SendMessageW(Control(dlg, edit), EM_SETSEL, 0, -1);
        SendMessageW(Control(dlg, edit), WM_CHAR, L'8', 0);
    }
    SendMessageW(Control(dlg, 1010), BM_CLICK, 0, 0);
    SendMessageW(Control(dlg, 1001), WM_KEYDOWN, VK_UP, 0);
    const std::vector<std::pair<int, NvNotify>> expected{
        {1004, NvNotify::EditChange}, {1005, NvNotify::EditChange}, {1010, NvNotify::Clicked},
        {1001, NvNotify::SelChange}};
    EXPECT_EQ(dlg.m_commands, expected);
    EXPECT_EQ(dlg.GetControlText(1004), "8");
    EXPECT_EQ(dlg.GetControlText(1005), "8");
    EXPECT_TRUE(dlg.GetCheck(1010));
    EXPECT_FALSE(dlg.GetCheck(1003)) << "a click leaves the group with one checked button";
    EXPECT_EQ(list.GetCurSel(), 0);
    dlg.DestroyWindow();
}

TEST_F(Win32BackEnd, EscapeAndTheCloseBoxCancelEnterDoesNotWithoutAnOkButton)
{
    struct Case {
        const char* what;
        int templateId;
        UINT message;
        WPARAM wParam;
        int result;     // 42: still running when the give-up timer ended it
        int cancels;
    };
    constexpr std::array<Case, 5> kCases{{
        {"Escape, no Cancel button", 129, WM_KEYDOWN, VK_ESCAPE, IDCANCEL, 1},
        {"Escape, Cancel button", 102, WM_KEYDOWN, VK_ESCAPE, IDCANCEL, 1},
        {"close box", 129, WM_SYSCOMMAND, SC_CLOSE, IDCANCEL, 1},
        {"close box of the main dialog", 102, WM_SYSCOMMAND, SC_CLOSE, IDCANCEL, 1},
        {"Enter, no OK button", 129, WM_KEYDOWN, VK_RETURN, 42, 0},
    }};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CRecordingDlg dlg(c.templateId);
        m_driver.Later([&] {
            PostMessageW(NvWin32WindowOf(dlg), c.message, c.wParam, 0);
            dlg.SetTimer(kGiveUpTimer, 300);   // a key that does nothing leaves the dialog running
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(dlg.m_cancels, c.cancels);
    }
}

TEST_F(Win32BackEnd, SystemMenuEntryIsInTheWindowMenuAndReachesOnSysCommand)
{
    constexpr int kAbout = 16;
    CRecordingDlg dlg(102);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(dlg.AppendSystemMenu(kAbout, "&About NVUPDATE..."));
    HMENU menu = GetSystemMenu(NvWin32WindowOf(dlg), FALSE);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_TRUE(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(kAbout));
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(text), L"&About NVUPDATE...");

    // Windows uses the low four bits of a system command for itself.
    SendMessageW(NvWin32WindowOf(dlg), WM_SYSCOMMAND, kAbout | 0x3, 0);
    SendMessageW(NvWin32WindowOf(dlg), WM_SYSCOMMAND, 2 * kAbout, 0);
    EXPECT_EQ(dlg.m_sysCommands, std::vector<int>{kAbout});
    dlg.DestroyWindow();
}

// The icon as drawn over a background: every opaque pixel as painted, every
// transparent one the background, rows the right way up.
TEST_F(Win32BackEnd, WindowIconIsTheProgramsPicture)
{
    constexpr uint32_t kBackground = 0x00FF00FF;   // magenta, as BGRA in memory
    const CIconImage* image = FindIconResource(IDR_MAINFRAME);
    ASSERT_NE(image, nullptr);
    CDialog dlg(102);
    ASSERT_TRUE(dlg.Create());
    dlg.SetIcon(IDR_MAINFRAME);
    HWND hwnd = NvWin32WindowOf(dlg);
    auto* big = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(big, nullptr);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image->width;
    info.bmiHeader.biHeight = -image->height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(canvas, nullptr);
    HGDIOBJ old = SelectObject(dc, canvas);
    auto* pixels = static_cast<uint32_t*>(bits);
    std::fill(pixels, pixels + image->width * image->height, kBackground);
    DrawIconEx(dc, 0, 0, big, image->width, image->height, 0, nullptr, DI_NORMAL);
    GdiFlush();
    int wrong = 0;
    for (int i = 0; i < image->width * image->height && wrong < 5; ++i) {
        const uint8_t* want = image->rgba + static_cast<size_t>(i) * 4;
        const uint32_t drawn = pixels[i] & 0x00FFFFFF;
        const uint32_t expected =
            want[3] == 0 ? kBackground : (uint32_t{want[0]} << 16) | (uint32_t{want[1]} << 8) | want[2];
        const auto sameByte = [](uint32_t a, uint32_t b, int shift) {
            return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) <= 2;
        };
        if (!sameByte(drawn, expected, 0) || !sameByte(drawn, expected, 8) || !sameByte(drawn, expected, 16)) {
            ++wrong;
            ADD_FAILURE() << "pixel (" << i % image->width << ", " << i / image->width << ") is " << std::hex
                          << drawn << ", painted " << expected;
        }
    }
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);

    CDialog noIcon(129);
    ASSERT_TRUE(noIcon.Create());
    noIcon.SetIcon(4711);
    EXPECT_EQ(SendMessageW(NvWin32WindowOf(noIcon), WM_GETICON, ICON_BIG, 0), 0);
    // The About box shows the same picture in its icon control.
    CDialog about(IDD_ABOUTBOX);
    ASSERT_TRUE(about.Create());
    EXPECT_NE(SendMessageW(GetWindow(NvWin32WindowOf(about), GW_CHILD), STM_GETICON, 0, 0), 0);
}

// Every template becomes a dialog of its size in dialog units whose n-th
// child is the n-th control, of its class, in its place.
TEST_F(Win32BackEnd, EveryTemplateBecomesItsControlsInDialogUnits)
{
    for (int id : {100, 102, 129, 130, 131, 132}) {
        SCOPED_TRACE(id);
        const CDialogTemplate* tmpl = FindDialogTemplate(id);
        ASSERT_NE(tmpl, nullptr);
        CDialog dlg(id);
        ASSERT_TRUE(dlg.Create());
        HWND hwnd = NvWin32WindowOf(dlg);
        RECT size{0, 0, tmpl->cx, tmpl->cy};
        MapDialogRect(hwnd, &size);
        RECT client{};
        GetClientRect(hwnd, &client);
        EXPECT_GE(client.right, size.right) << "a dialog may widen to hold a label that grew";
        EXPECT_EQ(client.bottom, size.bottom);
        HWND child = GetWindow(hwnd, GW_CHILD);
        for (size_t i = 0; i < tmpl->controlCount; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
            const CControlTemplate& ct = tmpl->controls[i];
            SCOPED_TRACE(ct.text ? ct.text : std::to_string(ct.id));
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(GetDlgCtrlID(child), ct.id);
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            const wchar_t* wantClass = ct.kind == CtlKind::ListBox       ? L"ListBox"
                                  : ct.kind == CtlKind::Edit        ? L"Edit"
                                  : ct.kind == CtlKind::ProgressBar ? L"msctls_progress32"
                                  : ct.kind == CtlKind::Static || ct.kind == CtlKind::Icon ? L"Static"
                                                                                           : L"Button";
            EXPECT_EQ(_wcsicmp(cls, wantClass), 0) << "class";
            if (ct.kind == CtlKind::Icon)
                continue;   // an icon control takes the icon's size
            // Place and size convert separately, as the dialog manager does.
            RECT want{ct.x, ct.y, ct.cx, ct.cy};
            MapDialogRect(hwnd, &want);
            RECT got{};
            GetWindowRect(child, &got);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&got), 2);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.bottom - got.top, want.bottom);
            // A label may grow to its text (LabelsShowTheirWholeText).
            const bool label = ct.kind == CtlKind::Static || ct.kind == CtlKind::RadioButton ||
                               ct.kind == CtlKind::CheckBox;
            if (label)
                EXPECT_GE(got.right - got.left, want.right);
            else
                EXPECT_EQ(got.right - got.left, want.right);
        }
        EXPECT_EQ(child, nullptr) << "more windows than controls";
    }
}

// The fonts differ from the one the layouts were drawn with (Wine's Tahoma,
// a scaled display): no label may lose a word. A static wraps at its width
// and shows only the lines its height holds; a radio button or check box
// draws its text beside the box on one line.
TEST_F(Win32BackEnd, LabelsShowTheirWholeText)
{
    for (int id : {100, 102, 129, 130, 131, 132}) {
        const CDialogTemplate* tmpl = FindDialogTemplate(id);
        ASSERT_NE(tmpl, nullptr);
        CDialog dlg(id);
        ASSERT_TRUE(dlg.Create());
        HWND child = GetWindow(NvWin32WindowOf(dlg), GW_CHILD);
        for (size_t i = 0; i < tmpl->controlCount; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
            const CControlTemplate& ct = tmpl->controls[i];
            if (ct.kind != CtlKind::Static && ct.kind != CtlKind::RadioButton && ct.kind != CtlKind::CheckBox)
                continue;
            SCOPED_TRACE(std::to_string(id) + ": " + ct.text);
            RECT client{};
            GetClientRect(child, &client);
            wchar_t text[128] = {};
            GetWindowTextW(child, text, 128);
            HDC dc = GetDC(child);
            const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)));
            RECT need{0, 0, client.right, 0};
            if (ct.kind == CtlKind::Static) {
                DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_WORDBREAK);
                EXPECT_LE(need.bottom, client.bottom) << "a wrapped line is cut off";
            } else {
                DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_SINGLELINE);
                EXPECT_LE(need.right + GetSystemMetrics(SM_CXMENUCHECK), client.right) << "the text runs out";
            }
            SelectObject(dc, previous);
            ReleaseDC(child, dc);
            RECT place{};
            GetWindowRect(child, &place);
            MapWindowPoints(nullptr, NvWin32WindowOf(dlg), reinterpret_cast<POINT*>(&place), 2);
            RECT dialog{};
            GetClientRect(NvWin32WindowOf(dlg), &dialog);
            EXPECT_LE(place.right, dialog.right) << "the label grew out of its dialog";
        }
    }
}

// Moved to a display of another scale, the dialog manager gives the
// controls a larger font (per-monitor awareness, v2); the labels then fit
// their text again. Wine sends no WM_DPICHANGED and scales nothing, so the
// test does both as Windows would: the larger font, then the message.
TEST_F(Win32BackEnd, LabelsFitTheirTextAgainWhenTheDisplaysScaleChanges)
{
    CDialog dlg(102);
    ASSERT_TRUE(dlg.Create());
    HWND hwnd = NvWin32WindowOf(dlg);
    HWND label = Control(dlg, 1012);   // "Shutdown When Done", a check box
    ASSERT_NE(label, nullptr);
    HFONT large = CreateFontW(-30, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    ASSERT_NE(large, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(large), TRUE);
    const auto textNeeds = [label] {
        wchar_t text[128] = {};
        GetWindowTextW(label, text, 128);
        HDC dc = GetDC(label);
        const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
        RECT need{};
        DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, previous);
        ReleaseDC(label, dc);
        return static_cast<int>(need.right + GetSystemMetrics(SM_CXMENUCHECK));
    };
    const auto width = [label] {
        RECT client{};
        GetClientRect(label, &client);
        return static_cast<int>(client.right);
    };
    ASSERT_GT(textNeeds(), width()) << "the larger font should not fit the label as it was";

    RECT frame{};
    GetWindowRect(hwnd, &frame);
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&frame));
    MSG msg;
    for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
        NvWin32Dispatch(msg);

    EXPECT_LE(textNeeds(), width()) << "the text runs out";
    RECT place{};
    GetWindowRect(label, &place);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&place), 2);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_LE(place.right, client.right) << "the label grew out of its dialog";
    dlg.DestroyWindow();
    DeleteObject(large);
}

// A handler that throws (the program's code throws nothing, the library may:
// memory, a bad index) must not unwind through the system's frames of the
// dialog procedure: its dialog ends with -1, takes no more messages, and a
// message box says what happened.
TEST_F(Win32BackEnd, ExceptionInAHandlerEndsItsDialogAndIsReported)
{
    class CThrowingDlg : public CDialog {
    public:
        CThrowingDlg() : CDialog(IDD_ABOUTBOX) {}
        int m_commands = 0;

    protected:
        void OnCommand(int, NvNotify) override
        {
            ++m_commands;
            throw std::out_of_range("vector index 7\x1b[2J");
        }
    };
    CThrowingDlg dlg;
    std::wstring boxText;
    // Reads the text of the message box from inside its own modal loop; the
    // driver presses its OK.
    std::function<void(int)> readBox = [&](int triesLeft) {
        if (HWND box = FindWindowW(L"#32770", L"NVUPDATE")) {
            wchar_t text[256] = {};
            GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 256);
            boxText = text;
        } else if (triesLeft > 0) {
            Sleep(10);
            m_driver.Later([&readBox, triesLeft] { readBox(triesLeft - 1); });
        }
    };
    m_driver.AnswerNextMessageBox(IDOK);
    m_driver.Later([&] {
        m_driver.Later([&] { readBox(300); });
        m_driver.Click(dlg, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(dlg.m_commands, 1);
    EXPECT_EQ(boxText, L"An internal error ended this window:\nvector index 7?[2J");
    dlg.DestroyWindow();
}

// "Shutdown When Done" ends the program with a posted quit while dialogs may
// be open: every modal loop ends, innermost first, an owner disabled by a
// modal dialog takes input again, and the quit stays posted for the
// program's own loop. Also when the quit comes from outside the framework
// (another thread's WM_QUIT), which a modal loop takes from the queue.
TEST_F(Win32BackEnd, QuitPostedInANestedDialogEndsEveryModalLoop)
{
    struct Case {
        const char* what;
        void (*postQuit)(int exitCode);
    };
    const std::array<Case, 2> kCases{{
        {"through the framework", [](int exitCode) { NvPostQuitMessage(exitCode); }},
        {"WM_QUIT for the thread",
         [](int exitCode) { PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(exitCode), 0); }},
    }};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CWin32Driver driver;
        CScopedUiBackend scope(driver.Backend());
        CDialog outer(102);
        int innerResult = 0;
        BOOL ownerEnabledDuring = TRUE;
        BOOL ownerEnabledAfter = FALSE;
        driver.Later([&] {
            CDialog inner(IDD_ABOUTBOX, &outer);
            driver.Later([&] {
                ownerEnabledDuring = IsWindowEnabled(NvWin32WindowOf(outer));
                c.postQuit(3);
            });
            innerResult = inner.DoModal();
            ownerEnabledAfter = IsWindowEnabled(NvWin32WindowOf(outer));
        });
        const int outerResult = outer.DoModal();
        MSG quit{};
        const BOOL quitLeft = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        EXPECT_EQ(innerResult, -1);
        EXPECT_EQ(outerResult, -1);
        EXPECT_FALSE(ownerEnabledDuring);
        EXPECT_TRUE(ownerEnabledAfter);
        EXPECT_TRUE(NvQuitPosted());
        ASSERT_TRUE(quitLeft) << "the quit must stay posted for the program's own loop";
        EXPECT_EQ(quit.wParam, 3u);
    }
}

// A handler that ends its dialog may go on working for a while (the update
// dialog writes its report): the dialog leaves the screen at once and its
// owner takes input again, as with EndDialog.
TEST_F(Win32BackEnd, EndedDialogLeavesTheScreenBeforeItsHandlerReturns)
{
    CDialog owner(102);
    BOOL shownAfterEnd = TRUE;
    BOOL ownerEnabledAfterEnd = FALSE;
    int result = 0;
    m_driver.Later([&] {
        CDialog about(IDD_ABOUTBOX, &owner);
        m_driver.Later([&] {
            about.EndDialog(IDOK);
            shownAfterEnd = IsWindowVisible(NvWin32WindowOf(about));
            ownerEnabledAfterEnd = IsWindowEnabled(NvWin32WindowOf(owner));
        });
        result = about.DoModal();
        owner.EndDialog(IDCANCEL);
    });
    owner.DoModal();
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(shownAfterEnd);
    EXPECT_TRUE(ownerEnabledAfterEnd);
}

// UpdateWindow in the middle of the program's work paints and runs nothing
// else: a close request and a due timer wait until the work is back in the
// message loop, or the close would end the dialog under the running code.
TEST_F(Win32BackEnd, RepaintDuringWorkRunsNoHandlers)
{
    CRecordingDlg dlg(102);
    int ticksDuringWork = -1;
    int cancelsDuringWork = -1;
    m_driver.Later([&] {
        dlg.SetTimer(1, 10);
        PostMessageW(NvWin32WindowOf(dlg), WM_CLOSE, 0, 0);
        for (int i = 0; i < 3; ++i) {
            Sleep(20);   // the timer is due at every repaint
            dlg.SetControlText(1013, "Step " + std::to_string(i));
            dlg.UpdateWindow();
        }
        ticksDuringWork = dlg.m_ticks;
        cancelsDuringWork = dlg.m_cancels;
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(ticksDuringWork, 0);
    EXPECT_EQ(cancelsDuringWork, 0);
    EXPECT_EQ(dlg.m_cancels, 1);
}

// The pixels of a window's client area as it shows now (0x00RRGGBB).
struct CShot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

CShot ShootClient(HWND hwnd)
{
    CShot shot;
    RECT client{};
    GetClientRect(hwnd, &client);
    shot.width = client.right;
    shot.height = client.bottom;
    shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
    HDC window = GetDC(hwnd);
    HDC memory = CreateCompatibleDC(window);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;   // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, shot.width, shot.height, window, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* from = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < shot.pixels.size(); ++i)
        shot.pixels[i] = from[i] & 0xFFFFFF;
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(hwnd, window);
    return shot;
}

// The update log rewrites its last line (a step appends " OK") by deleting
// and adding it, then selects it, while the list may have the keyboard
// focus. No line but the selected one may keep a dotted focus rectangle: the
// top and left edges of every other line are plain background.
TEST_F(Win32BackEnd, RewrittenLogLinesLeaveNoFocusRectangles)
{
    CDialog dlg(130);
    ASSERT_TRUE(dlg.Create());
    CListBox log;
    CDataExchange dx(&dlg, false);
    DDX_Control(&dx, 1009, log);
    HWND list = Control(dlg, 1009);
    dlg.ShowWindow(true);
    SetForegroundWindow(NvWin32WindowOf(dlg));
    SetFocus(list);
    ASSERT_EQ(GetFocus(), list) << "the log needs the keyboard focus for this check";

    const auto addLine = [&](const std::string& text) {
        const int at = log.AddString(text);
        dlg.UpdateWindow();
        log.SetCurSel(at);
        dlg.UpdateWindow();
    };
    const auto appendToLast = [&](const std::string& text) {
        const int last = log.GetCount() - 1;
        const std::string line = log.GetText(last) + text;
        log.DeleteString(last);
        addLine(line);
    };
    addLine("Starting Update Procedure");
    for (int i = 0; i < 4; ++i) {
        addLine("Checking File: \\F" + std::to_string(i) + ".HEX");
        appendToLast("  Changes Detected ");
        addLine("Transfer File: \\F" + std::to_string(i) + ".HEX");
        appendToLast(" OK");
    }
    for (int turn = 0; turn < 50; ++turn) {   // what is left to paint, bounded
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(2);
    }
    dlg.UpdateWindow();

    const CShot shot = ShootClient(list);
    const int selected = log.GetCurSel();
    ASSERT_EQ(selected, log.GetCount() - 1);
    for (int i = 0; i < selected; ++i) {
        RECT item{};
        if (SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)) == LB_ERR ||
            item.bottom <= 0 || item.top >= shot.height)
            continue;   // scrolled out of view
        const uint32_t background = shot.At(item.right - 2, (item.top + item.bottom) / 2);
        int marked = 0;
        for (int x = std::max<int>(item.left, 0); x < std::min<int>(item.right, shot.width); ++x)
            marked += item.top >= 0 && shot.At(x, item.top) != background;
        for (int y = std::max<int>(item.top, 0); y < std::min<int>(item.bottom, shot.height); ++y)
            marked += shot.At(item.left, y) != background;
        EXPECT_EQ(marked, 0) << "line " << i << " \"" << log.GetText(i) << "\" has a focus rectangle";
    }
    dlg.DestroyWindow();
}

// The program's text is UTF-8; the controls hold UTF-16. A name from an old
// system in its 8-bit code page is not UTF-8 and shows byte for byte.
TEST_F(Win32BackEnd, TextCrossesTheUtf16BoundaryIntact)
{
    struct Case {
        const char* what;
        std::string given;
        std::wstring shown;
        std::string readBack;
    };
    const std::array<Case, 3> kCases{{
        {"ASCII", "HOUSE-7", L"HOUSE-7", "HOUSE-7"},
        {"UTF-8", "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC", L"Z\u00FCrich \u2013 \u6771\u4EAC",
         "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC"},
        {"8-bit code page", "\xC9t\xE9 3", L"\u00C9t\u00E9 3", "\xC3\x89t\xC3\xA9 3"},
    }};
    CDialog dlg(102);
    ASSERT_TRUE(dlg.Create());
    CListBox list;
    CDataExchange dx(&dlg, false);
    DDX_Control(&dx, 1001, list);
    HWND hwnd = NvWin32WindowOf(dlg);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        dlg.SetControlText(1013, c.given);
        dlg.SetControlText(1004, c.given);
        dlg.SetWindowText(c.given);
        list.ResetContent();
        ASSERT_EQ(list.AddString(c.given), 0);
        wchar_t shown[64] = {};
        GetWindowTextW(Control(dlg, 1013), shown, 64);
        EXPECT_EQ(std::wstring(shown), c.shown);
        GetWindowTextW(hwnd, shown, 64);
        EXPECT_EQ(std::wstring(shown), c.shown);
        SendMessageW(Control(dlg, 1001), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(shown));
        EXPECT_EQ(std::wstring(shown), c.shown);
        EXPECT_EQ(dlg.GetControlText(1013), c.readBack);
        EXPECT_EQ(dlg.GetControlText(1004), c.readBack);
        EXPECT_EQ(dlg.GetWindowText(), c.readBack);
        EXPECT_EQ(list.GetText(0), c.readBack);
    }
    dlg.DestroyWindow();
}

// While an update holds the computer, the end of the session is refused and
// the system is kept awake, the display too while a window shows; before and
// after, the session may end. (Whether Windows then shows the shutdown-block
// reason cannot be seen under Wine.)
TEST_F(Win32BackEnd, TheSessionMayNotEndWhileAnUpdateHoldsTheComputer)
{
    CRecordingDlg dlg(130);
    LRESULT before = -1;
    LRESULT during = -1;
    LRESULT after = -1;
    EXECUTION_STATE held = 0;
    m_driver.Later([&] {
        const HWND window = NvWin32WindowOf(dlg);
        before = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        {
            CKeepAwake hold("Updating SYS");
            EXPECT_TRUE(hold.IsHeld());
            during = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            // Reads the state the hold set (and sets the same again).
            held = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
        }
        after = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        dlg.EndDialog(7);
    });
    EXPECT_EQ(dlg.DoModal(), 7);
    EXPECT_EQ(before, TRUE);
    EXPECT_EQ(during, FALSE);
    EXPECT_EQ(after, TRUE);
    EXPECT_EQ(held, static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED));
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS))
        << "the hold was not given back";
}

} // namespace
