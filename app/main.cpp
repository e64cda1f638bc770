// nvupdate, the windowed program: the application object on the wxWidgets
// back end.
#include "app/CommandLineArgs.h"
#include "app/CommandLineRun.h"
#include "app/NVUPDATEApp.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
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

    // Discovery pings every address of the local subnets. On the host's own
    // network that is a real LAN, so the program only starts inside the lab's
    // namespaces unless the setting says otherwise (a build for technicians,
    // the installable package, has no such guard).
#ifndef NV_NETWORK_GUARD_OFF
    if (NvInHostNetwork() && NvGetSettingUInt("Network", "AllowHostNetwork") == 0) {
        const std::string settings = NvSettingsFilePath();
        std::fprintf(stderr,
                     "nvupdate must run inside the lab network (see README: scripts/run.sh); "
                     "set Network/AllowHostNetwork=1 in %s to use this computer's own network.\n",
                     settings.c_str());
        // Started from a desktop, nobody reads standard error: the same in a box,
        // in lines that fit a screen.
        NvWxShowStartupError(argc, argv,
                             "nvupdate must run inside the lab network (see README: scripts/run.sh).\n\n"
                             "To use this computer's own network, set Network/AllowHostNetwork=1 in\n" +
                                 settings,
                             "NVUPDATE");
        return 2;
    }
#endif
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
