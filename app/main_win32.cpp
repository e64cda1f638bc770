// nvupdate.exe, the Windows program: the application object on the Win32
// back end. It is a windowed program (no console window of its own opens
// when it is started from the desktop); the command line writes to the
// console of whoever started it, or to the file or pipe its output was sent
// to.
#include "app/CommandLineArgs.h"
#include "app/CommandLineRun.h"
#include "app/HostNetworkGuard.h"
#include "app/ProgramStart.h"
#include "app/SystemFacts.h"
#include "platform/win32/Text.h"
#include "ui/win32/Win32Ui.h"

#include <cstdio>
#include <shellapi.h>
#include <string>
#include <vector>

namespace {

// The arguments as UTF-8, the program's text inside: a release folder or a
// target may hold any character, not only the code page's.
std::vector<std::string> Utf8Arguments()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(NvUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

bool Usable(HANDLE handle)
{
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// A windowed program gets standard handles only when its starter sent them
// somewhere (a file, a pipe, Wine's terminal). Those are kept; the missing
// ones go to the console of the starter, if it has one. Only the command line
// and bad arguments do this: the window would otherwise stay tied to that
// console (Ctrl+C there would end it).
void UseStartersConsole()
{
    const bool out = Usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool err = Usable(GetStdHandle(STD_ERROR_HANDLE));
    const bool in = Usable(GetStdHandle(STD_INPUT_HANDLE));
    if ((out && err && in) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
    if (!in)
        std::freopen("CONIN$", "r", stdin);
}

}  // namespace

int main()
{
    const std::vector<std::string> utf8 = Utf8Arguments();
    std::vector<const char*> argv;
    for (const std::string& arg : utf8)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    // The command line never opens a window: it is decided before anything
    // of the window system starts.
    CCommandLineArgs args;
    std::string argsError;
    const int mode = ParseCommandLine(static_cast<int>(utf8.size()), argv.data(), &args, &argsError);
    if (mode != kArgsWindow)
        UseStartersConsole();
    const CUtf8Console utf8Console;
    if (mode == kArgsBad)
        return RefuseArguments(argsError);
    if (mode == kArgsCommandLine)
        return RunCommandLine(args);

    if (RefusedOnHostNetwork()) {
        NvWin32ShowStartupError(HostNetworkBoxText(), "NVUPDATE");
        return kExitBadArguments;
    }
    return NvRunWin32Program([&args]() -> int { return RunWindowedApplication(args); });
}
