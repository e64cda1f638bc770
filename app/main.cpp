// nvupdate, the Linux program: the application object on the wxWidgets back
// end (main_win32.cpp is the Windows program's start).
#include "app/CommandLineArgs.h"
#include "app/CommandLineRun.h"
#include "app/HostNetworkGuard.h"
#include "app/ProgramStart.h"
#include "ui/wx/WxUi.h"

#include <string>

int main(int argc, char** argv)
{
    // The command line never opens a display: it is decided before anything
    // of the window system starts.
    CCommandLineArgs args;
    std::string argsError;
    const int mode = ParseCommandLine(argc, argv, &args, &argsError);
    if (mode == kArgsBad)
        return RefuseArguments(argsError);
    if (mode == kArgsCommandLine)
        return RunCommandLine(args);

    if (RefusedOnHostNetwork()) {
        // Started from a desktop, nobody reads standard error: the same in a
        // box.
        NvWxShowStartupError(argc, argv, HostNetworkBoxText(), "NVUPDATE");
        return kExitBadArguments;
    }
    return NvRunWxProgram(argc, argv, [&args]() -> int { return RunWindowedApplication(args); });
}
