/*
 * Runs a program with its standard input taken from a string and its standard output and error
 * merged into one pipe that the caller reads back piece by piece. Start quotes the arguments into
 * one command line, builds a wide environment block, passes the child its pipe ends, writes the
 * input and closes the parent's write end so the child sees end of input. The caller then polls
 * ReadOutput and HasEnded; the destructor kills and waits for a child that has not ended. Handles
 * are kept as intptr_t, with -1 meaning none.
 */
#include "platform/ChildProcess.h"

#include "platform/win32/Text.h"

#include <windows.h>

#include <algorithm>

namespace {

HANDLE AsHandle(intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

void CloseIfOpen(intptr_t* h)
{
    if (*h != -1) {
        CloseHandle(AsHandle(*h));
        *h = -1;
    }
}

// One argument quoted the way the C runtime's parser reads it back.
std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

// The environment block: this program's, then the additions.
std::wstring EnvironmentBlock(const std::vector<std::string>& additions)
{
    // Each inherited string is copied with its terminating NUL, then each addition follows; a name
    // present in both is listed twice. The final extra NUL ends the block. If the current
    // environment cannot be read, only the additions are passed.
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    if (current) {
        for (const wchar_t* e = current; *e; e += wcslen(e) + 1)
            block.append(e, wcslen(e) + 1);
        FreeEnvironmentStringsW(current);
    }
    for (const std::string& add : additions) {
        block += NvWide(add);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

CChildProcess::~CChildProcess()
{
    CloseIfOpen(&m_output);
    // The child is terminated with exit code 1 and waited for, so it is gone before its handle is
    // closed.
    if (m_process != -1 && !m_ended) {
        TerminateProcess(AsHandle(m_process), 1);
        WaitForSingleObject(AsHandle(m_process), INFINITE);
    }
    CloseIfOpen(&m_process);
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::string& input)
{
    // One object runs one child; a second Start is refused.
    if (m_pid > 0)
        return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr;
    HANDLE inWrite = nullptr;
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0))
        return false;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return false;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = Quoted(NvWide(program));
    for (const std::string& arg : args)
        commandLine += L" " + Quoted(NvWide(arg));
    std::wstring env = EnvironmentBlock(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION info{};
    // The program is passed as the application name as well, so it is not searched for on PATH.
    // CREATE_NEW_PROCESS_GROUP is what lets Interrupt aim Ctrl+Break at this child alone.
    const BOOL started = CreateProcessW(NvWide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                                        &startup, &info);
    // The parent's copies of the child's ends must be closed now; while the parent holds a write
    // end of the output pipe, that pipe never reports its end.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return false;
    }
    CloseHandle(info.hThread);
    m_pid = static_cast<NvPid>(info.dwProcessId);
    m_process = reinterpret_cast<intptr_t>(info.hProcess);
    m_output = reinterpret_cast<intptr_t>(outRead);
    DWORD written = 0;
    if (!input.empty())
        WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inWrite);
    return true;
}

// Returns true with nothing appended when waitMs passes, and reads at most 64 KiB per call. Once
// the pipe fails the handle is closed and every later call returns false. The unsigned tick
// subtraction stays correct when the counter wraps.
bool CChildProcess::ReadOutput(std::string* out, uint32_t waitMs)
{
    if (m_output == -1)
        return false;
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(AsHandle(m_output), nullptr, 0, nullptr, &available, nullptr)) {
            // The child closed its end: the output has ended.
            CloseIfOpen(&m_output);
            return false;
        }
        if (available > 0) {
            std::string buffer(std::min<DWORD>(available, 65536), '\0');
            DWORD n = 0;
            if (!ReadFile(AsHandle(m_output), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
                CloseIfOpen(&m_output);
                return false;
            }
            out->append(buffer.data(), n);
            return true;
        }
        if (GetTickCount() - start >= waitMs)
            return true;
        Sleep(std::min<uint32_t>(10, waitMs));
    }
}

// Before Start this returns false. The first completed wait stores the exit code, which stays 1 if
// GetExitCodeProcess fails, and later calls return the stored value.
bool CChildProcess::HasEnded(int* exitCode)
{
    if (m_process == -1)
        return false;
    if (!m_ended) {
        if (WaitForSingleObject(AsHandle(m_process), 0) != WAIT_OBJECT_0)
            return false;
        DWORD code = 1;
        GetExitCodeProcess(AsHandle(m_process), &code);
        m_ended = true;
        m_exitCode = static_cast<int>(code);
    }
    *exitCode = m_exitCode;
    return true;
}

bool CChildProcess::Interrupt()
{
    return m_pid > 0 && !m_ended && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(m_pid));
}
