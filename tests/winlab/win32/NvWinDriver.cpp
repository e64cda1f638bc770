// Drives the Windows program's windows from outside, as a technician would,
// for the end-to-end check under Wine: it finds top-level windows by their
// title, reads list boxes with LB_GETTEXT, types into edits with WM_SETTEXT
// and clicks buttons with BM_CLICK. A console program in the same Wine
// prefix as the program; one command per run, so the script that runs it can
// take screenshots between the steps. Every wait is bounded by the command's
// time limit; SendMessageTimeout keeps a busy program from holding us.
//
//   NvWinDriver prepare <main title> <row> <password> <seconds>
//       waits for <row> in the main list (control 1001) and selects it,
//       types <password> into edit 1005, unticks check box 1012 and waits
//       for Start to be enabled; prints the list's lines
//   NvWinDriver click <title> <button text> <seconds>
//       clicks the enabled button (text without its '&') in that window
//   NvWinDriver box <box title> <text start> <button text> <seconds>
//       waits for a message box whose text begins so, prints the text and
//       clicks the button
//   NvWinDriver follow <title> <success line> <failure line> <seconds>
//       waits for that window's log list (control 1009) to end with one of
//       the two lines and its Cancel button to read "OK" (success) or
//       "Done"; prints every log line; exit 0 only on success
//   NvWinDriver rect <title> <seconds>
//       prints "RECT x y width height" of the window, for a screenshot
//   NvWinDriver gone <title> <seconds>
//       waits until no window has that title
//
// Exit status: 0 done, 1 what was seen was wrong or did not come in time,
// 2 bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr UINT kMessageTimeoutMs = 2000;
constexpr DWORD kPollMs = 200;
constexpr int kMainList = 1001;
constexpr int kPasswordEdit = 1005;
constexpr int kShutdownBox = 1012;
constexpr int kStartButton = 1;
constexpr int kUpdateLog = 1009;
constexpr int kUpdateButton = 2;

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A deadline in real time; every loop of this program ends at one.
class CDeadline {
public:
    explicit CDeadline(double seconds) : m_end(GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0)) {}
    bool Passed() const { return GetTickCount64() >= m_end; }

private:
    ULONGLONG m_end;
};

bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kMessageTimeoutMs,
                             &answer))
        return false;
    if (result)
        *result = static_cast<LRESULT>(answer);
    return true;
}

// The text the system keeps for a window: its title or a control's caption.
std::wstring TextOf(HWND window)
{
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

std::wstring ClassOf(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

// A button's text as a person reads it: without the '&' of its access key.
std::wstring Shown(std::wstring text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

struct CTitleSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<CTitleSearch*>(param);
    if (IsWindowVisible(window) && TextOf(window) == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindTopLevel(const std::wstring& title)
{
    CTitleSearch search{title};
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitTopLevel(const std::string& title, const CDeadline& deadline)
{
    const std::wstring wide = Wide(title);
    while (true) {
        if (HWND window = FindTopLevel(wide))
            return window;
        if (deadline.Passed())
            return nullptr;
        Sleep(kPollMs);
    }
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param)
{
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> children;
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

// What a window holds, for the message of a failed check.
void Dump(HWND parent)
{
    Say("window \"" + Utf8(TextOf(parent)) + "\" (" + Utf8(ClassOf(parent)) + ") holds:");
    for (HWND child : Children(parent)) {
        Say("  id " + std::to_string(GetDlgCtrlID(child)) + " " + Utf8(ClassOf(child)) + " \"" +
            Utf8(TextOf(child)) + "\"" + (IsWindowEnabled(child) ? "" : " disabled") +
            (IsWindowVisible(child) ? "" : " hidden"));
    }
}

HWND ButtonByText(HWND parent, const std::string& text)
{
    const std::wstring wanted = Wide(text);
    for (HWND child : Children(parent)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 && Shown(TextOf(child)) == wanted)
            return child;
    }
    return nullptr;
}

// Every line of a list box; false when the program did not answer.
bool ListLines(HWND list, std::vector<std::string>* lines)
{
    LRESULT count = 0;
    if (!Send(list, LB_GETCOUNT, 0, 0, &count) || count < 0)
        return false;
    lines->clear();
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT length = 0;
        if (!Send(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0, &length) || length < 0)
            return false;
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        LRESULT got = 0;
        if (!Send(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()), &got) ||
            got < 0)
            return false;
        text.resize(static_cast<size_t>(got));
        lines->push_back(Utf8(text));
    }
    return true;
}

void SayLines(const char* tag, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        Say(std::string(tag) + "\t" + line);
}

// A click as the button itself makes it: posted, so that a handler that runs
// a modal loop (Start runs the whole update) does not hold us.
bool Click(HWND button)
{
    if (!IsWindowEnabled(button) || !IsWindowVisible(button))
        return false;
    return PostMessageW(button, BM_CLICK, 0, 0) != 0;
}

int Prepare(const std::string& title, const std::string& row, const std::string& password, double seconds)
{
    const CDeadline deadline(seconds);
    HWND main = WaitTopLevel(title, deadline);
    if (!main) {
        Say("driver: no window \"" + title + "\"");
        return 1;
    }
    HWND list = nullptr;
    HWND edit = nullptr;
    HWND shutdown = nullptr;
    HWND start = nullptr;
    // The title can show before the dialog has made its controls.
    while (!list || !edit || !shutdown || !start) {
        list = GetDlgItem(main, kMainList);
        edit = GetDlgItem(main, kPasswordEdit);
        shutdown = GetDlgItem(main, kShutdownBox);
        start = GetDlgItem(main, kStartButton);
        if (list && edit && shutdown && start)
            break;
        if (deadline.Passed()) {
            Say("driver: the main window lacks its list, password edit, check box or Start");
            Dump(main);
            return 1;
        }
        Sleep(kPollMs);
    }

    std::vector<std::string> lines;
    int index = -1;
    while (index < 0) {
        if (ListLines(list, &lines)) {
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i] == row)
                    index = static_cast<int>(i);
            }
        }
        if (index >= 0)
            break;
        if (deadline.Passed()) {
            Say("driver: no row \"" + row + "\" in the list");
            SayLines("LIST", lines);
            return 1;
        }
        Sleep(kPollMs);
    }
    SayLines("LIST", lines);

    // Selected as a click would: the list's selection, then the list's own
    // notice to the dialog.
    if (!Send(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0, nullptr) ||
        !PostMessageW(main, WM_COMMAND, MAKEWPARAM(kMainList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list))) {
        Say("driver: the list did not take the selection");
        return 1;
    }
    const std::wstring widePassword = Wide(password);
    if (!Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widePassword.c_str()), nullptr)) {
        Say("driver: the password edit did not answer");
        return 1;
    }
    // Unticked, the update dialog waits for OK at its end instead of closing
    // at once with the program.
    LRESULT checked = BST_UNCHECKED;
    if (Send(shutdown, BM_GETCHECK, 0, 0, &checked) && checked == BST_CHECKED)
        Click(shutdown);

    while (true) {
        LRESULT state = BST_CHECKED;
        std::vector<std::string> now;
        LRESULT selected = LB_ERR;
        const bool unticked = Send(shutdown, BM_GETCHECK, 0, 0, &state) && state == BST_UNCHECKED;
        const bool rowSelected = Send(list, LB_GETCURSEL, 0, 0, &selected) && ListLines(list, &now) &&
                                 selected >= 0 && static_cast<size_t>(selected) < now.size() &&
                                 now[static_cast<size_t>(selected)] == row;
        if (unticked && rowSelected && IsWindowEnabled(start)) {
            Say("driver: \"" + row + "\" selected, password typed, \"Shutdown When Done\" unticked, Start enabled");
            return 0;
        }
        if (deadline.Passed()) {
            Say(std::string("driver: not ready to start:") + (unticked ? "" : " the check box stays ticked;") +
                (rowSelected ? "" : " the row is not selected;") +
                (IsWindowEnabled(start) ? "" : " Start stays disabled"));
            Dump(main);
            return 1;
        }
        Sleep(kPollMs);
    }
}

int ClickButton(const std::string& title, const std::string& text, double seconds)
{
    const CDeadline deadline(seconds);
    HWND window = WaitTopLevel(title, deadline);
    if (!window) {
        Say("driver: no window \"" + title + "\"");
        return 1;
    }
    while (true) {
        HWND button = ButtonByText(window, text);
        if (button && Click(button)) {
            Say("driver: clicked \"" + text + "\" in \"" + title + "\"");
            return 0;
        }
        if (deadline.Passed()) {
            Say("driver: no enabled button \"" + text + "\" in \"" + title + "\"");
            Dump(window);
            return 1;
        }
        Sleep(kPollMs);
    }
}

// The message box's text: its static control with text (the icon's has none).
std::string BoxText(HWND box)
{
    for (HWND child : Children(box)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && !TextOf(child).empty())
            return Utf8(TextOf(child));
    }
    return {};
}

int AnswerBox(const std::string& title, const std::string& start, const std::string& button, double seconds)
{
    const CDeadline deadline(seconds);
    HWND box = WaitTopLevel(title, deadline);
    if (!box) {
        Say("driver: no message box \"" + title + "\"");
        return 1;
    }
    std::string text = BoxText(box);
    for (std::string line; !text.empty();) {
        const size_t end = text.find('\n');
        line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Say("BOX\t" + line);
        text = end == std::string::npos ? std::string() : text.substr(end + 1);
    }
    if (BoxText(box).rfind(start, 0) != 0) {
        Say("driver: the box does not begin with \"" + start + "\"");
        Dump(box);
        return 1;
    }
    return ClickButton(title, button, seconds);
}

int Follow(const std::string& title, const std::string& success, const std::string& failure, double seconds)
{
    const CDeadline deadline(seconds);
    HWND window = WaitTopLevel(title, deadline);
    if (!window) {
        Say("driver: no window \"" + title + "\"");
        return 1;
    }
    HWND log = nullptr;
    HWND button = nullptr;
    while (!log || !button) {
        log = GetDlgItem(window, kUpdateLog);
        button = GetDlgItem(window, kUpdateButton);
        if (log && button)
            break;
        if (deadline.Passed()) {
            Say("driver: the window has no log list or no Cancel button");
            Dump(window);
            return 1;
        }
        Sleep(kPollMs);
    }
    std::vector<std::string> lines;
    std::string last;
    while (true) {
        std::vector<std::string> now;
        if (ListLines(log, &now))
            lines = now;
        last = lines.empty() ? std::string() : lines.back();
        // The button is renamed right after the last line is written.
        const std::wstring label = TextOf(button);
        if ((last == success && label == L"OK") || (last == failure && label == L"Done"))
            break;
        if (deadline.Passed()) {
            SayLines("LOG", lines);
            Say("driver: no last line within the time limit; the newest is \"" + last + "\"");
            return 1;
        }
        Sleep(kPollMs);
    }
    SayLines("LOG", lines);
    Say("driver: the update ended with \"" + last + "\"");
    return last == success ? 0 : 1;
}

int Rect(const std::string& title, double seconds)
{
    HWND window = WaitTopLevel(title, CDeadline(seconds));
    RECT rect{};
    if (!window || !GetWindowRect(window, &rect)) {
        Say("driver: no window \"" + title + "\"");
        return 1;
    }
    Say("RECT " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
        std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top));
    return 0;
}

int Gone(const std::string& title, double seconds)
{
    const CDeadline deadline(seconds);
    const std::wstring wide = Wide(title);
    while (FindTopLevel(wide)) {
        if (deadline.Passed()) {
            Say("driver: the window \"" + title + "\" is still there");
            return 1;
        }
        Sleep(kPollMs);
    }
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: NvWinDriver prepare|click|box|follow|rect|gone ... <seconds>\n");
    return 2;
}

}  // namespace

int main()
{
    // The arguments as UTF-8 whatever the code page: rows and titles may
    // hold any text.
    int argc = 0;
    LPWSTR* wideArgs = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wideArgs)
        return Usage();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(Utf8(wideArgs[i]));
    LocalFree(wideArgs);
    if (args.size() < 3)
        return Usage();

    const std::string& command = args[1];
    char* end = nullptr;
    const double seconds = std::strtod(args.back().c_str(), &end);
    if (!end || *end != '\0' || seconds <= 0 || seconds > 3600)
        return Usage();
    if (command == "prepare" && args.size() == 6)
        return Prepare(args[2], args[3], args[4], seconds);
    if (command == "click" && args.size() == 5)
        return ClickButton(args[2], args[3], seconds);
    if (command == "box" && args.size() == 6)
        return AnswerBox(args[2], args[3], args[4], seconds);
    if (command == "follow" && args.size() == 6)
        return Follow(args[2], args[3], args[4], seconds);
    if (command == "rect" && args.size() == 4)
        return Rect(args[2], seconds);
    if (command == "gone" && args.size() == 4)
        return Gone(args[2], seconds);
    return Usage();
}
