/*
 * Shared program start: bad arguments get the usage text; otherwise the release folder is entered
 * before the application object runs.
 */
#include "app/ProgramStart.h"

#include "app/CommandLineRun.h"
#include "app/NVUPDATEApp.h"
#include "ui/Dialog.h"
#include "update/ReleaseRoot.h"

#include <cstdio>

int RefuseArguments(const std::string& error)
{
    std::fprintf(stderr, "nvupdate: %s\n%s", error.c_str(), CommandLineUsage());
    return kExitBadArguments;
}

int RunWindowedApplication(const CCommandLineArgs& args)
{
    std::string problem;
    // A folder that cannot be entered is reported on standard error and in a box, and no window
    // opens.
    if (!EnterReleaseFolder(args.releaseFolder, &problem)) {
        std::fprintf(stderr, "nvupdate: %s\n", problem.c_str());
        NvMessageBox(problem, "NVUPDATE", MB_OK | MB_ICONERROR);
        return kExitBadArguments;
    }
    CNVUPDATEApp app;
    app.InitInstance();
    return 0;
}
