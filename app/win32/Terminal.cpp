#include "app/SystemFacts.h"

#include "app/StopSignals.h"

#include "platform/win32/Text.h"

#include <atomic>
#include <cstdio>
#include <io.h>
#include <windows.h>

namespace {

// The code page to give back to the console, 0 when nothing is owed. The
// console's control handler runs on a thread of its own.
std::atomic<UINT> g_codePageToRestore{0};

void RestoreCodePage()
{
    if (const UINT previous = g_codePageToRestore.exchange(0))
        SetConsoleOutputCP(previous);
}

BOOL WINAPI RestoreWhenTheConsoleEndsUs(DWORD)
{
    RestoreCodePage();
    return FALSE;   // the next handler, the system's, ends the program as before
}

}  // namespace

bool StdoutIsTerminal()
{
    // A console; a file or pipe the output was sent to is not.
    return _isatty(_fileno(stdout)) != 0;
}

bool StdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool AskPasswordOnTerminal(const char* prompt, size_t maxBytes, std::string* line)
{
    const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    DWORD shown = 0;
    if (!::GetConsoleMode(input, &shown)) {
        ::CloseHandle(input);
        return false;
    }
    // Echo goes off before the prompt shows, so an answer typed at once is
    // never echoed.
    ::SetConsoleMode(input, (shown & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::wstring typed;
    bool ended = false;
    while (!ended && !StopRequested()) {
        wchar_t chunk[256];
        DWORD got = 0;
        if (!::ReadConsoleW(input, chunk, 256, &got, nullptr) || got == 0)
            break;
        for (DWORD i = 0; i < got && !ended; ++i) {
            if (chunk[i] == L'\n')
                ended = true;
            else if (typed.size() < maxBytes)
                typed += chunk[i];
        }
    }
    ::SetConsoleMode(input, shown);
    ::CloseHandle(input);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (StopRequested())
        return false;
    // The line end is CR LF; the caller takes the first line without it.
    *line = NvUtf8(typed);
    return true;
}

CUtf8Console::CUtf8Console()
{
    const UINT previous = GetConsoleOutputCP();   // 0: no console
    if (previous == 0 || previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    m_changed = true;
    g_codePageToRestore = previous;
    SetConsoleCtrlHandler(&RestoreWhenTheConsoleEndsUs, TRUE);
}

CUtf8Console::~CUtf8Console()
{
    if (!m_changed)
        return;
    // What stdio still holds is shown in the code page it was written for.
    std::fflush(stdout);
    std::fflush(stderr);
    SetConsoleCtrlHandler(&RestoreWhenTheConsoleEndsUs, FALSE);
    RestoreCodePage();
}
