// nvupdate, the windowed program: the application object on the wxWidgets
// back end.
#include "app/CommandLineArgs.h"
#include "app/CommandLineRun.h"
#include "app/HostNetworkGuard.h"
#include "app/NVUPDATEApp.h"
#include "ui/Dialog.h"
#include "ui/wx/WxUi.h"
#include "update/ReleaseRoot.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // The command line never opens a display: it is decided before anything
    // of the window system starts.
    CCommandLineArgs args;
    std::string argsError;
    const int mode = ParseCommandLine(argc, argv, &args, &argsError);
    if (mode == kArgsBad) {
        std::fprintf(stderr, "nvupdate: %s\n%s", argsError.c_str(), CommandLineUsage());
        return kExitBadArguments;
    }
    if (mode == kArgsCommandLine)
        return RunCommandLine(args);

    if (RefusedOnHostNetwork()) {
        // Started from a desktop, nobody reads standard error: the same in a
        // box.
        NvWxShowStartupError(argc, argv, HostNetworkBoxText(), "NVUPDATE");
        return 2;
    }
    return NvRunWxProgram(argc, argv, [&args]() -> int {
        std::string problem;
        if (!EnterReleaseFolder(args.releaseFolder, &problem)) {
            std::fprintf(stderr, "nvupdate: %s\n", problem.c_str());
            NvMessageBox(problem, "NVUPDATE", MB_OK | MB_ICONERROR);
            return kExitBadArguments;
        }
        CNVUPDATEApp app;
        app.InitInstance();
        return 0;
    });
}
