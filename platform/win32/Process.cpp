#include "platform/Process.h"

#include "platform/WinPath.h"
#include "platform/win32/Text.h"

#include <tlhelp32.h>

namespace {

// The Tool Help functions are looked up in kernel32.dll each time a search
// starts; a search without them finds nothing.
using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using ProcessStepFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);
using ThreadStepFn = BOOL(WINAPI*)(HANDLE, THREADENTRY32*);

template <typename Fn>
Fn Kernel32(const char* name)
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

// The threads of pid in the order of the system's list.
bool Threads(NvPid pid, std::vector<int>* threadIds)
{
    threadIds->clear();
    const auto snapshot = Kernel32<SnapshotFn>("CreateToolhelp32Snapshot");
    const auto first = Kernel32<ThreadStepFn>("Thread32First");
    const auto next = Kernel32<ThreadStepFn>("Thread32Next");
    if (!snapshot || !first || !next)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    const HANDLE list = snapshot(TH32CS_SNAPTHREAD, 0);
    if (list == INVALID_HANDLE_VALUE)
        return NvFailFileLastError();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = first(list, &entry); more; more = next(list, &entry))
        if (entry.th32OwnerProcessID == static_cast<DWORD>(pid))
            threadIds->push_back(static_cast<int>(entry.th32ThreadID));
    CloseHandle(list);
    return true;
}

}  // namespace

NvPid NvCurrentProcessId()
{
    return static_cast<NvPid>(GetCurrentProcessId());
}

bool NvFindProcesses(const std::string& programFileName, std::vector<NvPid>* pids)
{
    pids->clear();
    const auto snapshot = Kernel32<SnapshotFn>("CreateToolhelp32Snapshot");
    const auto first = Kernel32<ProcessStepFn>("Process32FirstW");
    const auto next = Kernel32<ProcessStepFn>("Process32NextW");
    if (!snapshot || !first || !next)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    const HANDLE list = snapshot(TH32CS_SNAPPROCESS, 0);
    if (list == INVALID_HANDLE_VALUE)
        return NvFailFileLastError();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // The program file name is the .exe's own name, without folder.
    for (BOOL more = first(list, &entry); more; more = next(list, &entry))
        if (NvSameNameIgnoringCase(NvUtf8(entry.szExeFile), programFileName))
            pids->push_back(static_cast<NvPid>(entry.th32ProcessID));
    CloseHandle(list);
    return true;
}

bool NvListThreads(NvPid pid, std::vector<int>* threadIds)
{
    return pid > 0 && Threads(pid, threadIds) && (!threadIds->empty() || NvFailFile(NV_ERROR_INVALID_PARAMETER));
}

bool NvProcessRunning(NvPid pid)
{
    if (pid <= 0)
        return false;
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;   // there, but not ours to look at
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool NvRequestStop(NvPid pid)
{
    // The quit message, without parameters, to the process's first thread:
    // its message loop ends and the program with it.
    std::vector<int> threads;
    if (!NvListThreads(pid, &threads))
        return false;
    return PostThreadMessageW(static_cast<DWORD>(threads.front()), WM_QUIT, 0, 0) || NvFailFileLastError();
}

bool NvTerminateProcess(NvPid pid)
{
    if (pid <= 0)
        return NvFailFile(NV_ERROR_INVALID_PARAMETER);
    // Termination is all this needs: a program of another user or a service
    // may refuse the right to query it and still let us end it.
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return NvFailFileLastError();
    // Whether the termination call itself succeeded is not looked at: the
    // caller watches the process list.
    TerminateProcess(process, 0);
    CloseHandle(process);
    return true;
}

bool NvStartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workFolder, NvPid* pid)
{
    std::string programHost;
    std::string folderHost;
    if (!NvResolvePath(program, &programHost, NV_RESOLVE_EXISTING))
        return false;
    if (!NvResolvePath(workFolder.empty() ? "." : workFolder, &folderHost, NV_RESOLVE_EXISTING))
        return false;
    // The program's path in double quotes, then each argument; an argument
    // with a blank or a quote is quoted by the usual rules.
    std::wstring commandLine = L"\"" + NvWide(programHost) + L"\"";
    for (const std::string& arg : args) {
        const std::wstring wide = NvWide(arg);
        commandLine += L' ';
        if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
            commandLine += wide;
            continue;
        }
        commandLine += L'"';
        size_t backslashes = 0;
        for (const wchar_t c : wide) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            commandLine.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            commandLine += c;
        }
        commandLine.append(backslashes * 2, L'\\');
        commandLine += L'"';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // A new console of its own, the given working folder, none of our handles.
    if (!CreateProcessW(NvWide(programHost).c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, NvWide(folderHost).c_str(), &startup, &started))
        return NvFailFileLastError();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    if (pid)
        *pid = static_cast<NvPid>(started.dwProcessId);
    return true;
}
