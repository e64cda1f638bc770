// The command line: --list and --update run the main dialog's discovery and
// Start flow on the headless back end, never opening a display. docs/cli.md
// describes the options, the output and the exit codes.
#pragma once

#include "app/CommandLineArgs.h"

enum : int {
    kExitOk = 0,
    kExitUpdateFailed = 1,
    kExitBadArguments = 2,
    kExitNotConfirmed = 3,
    kExitNotFound = 4,
    kExitPasswordRefused = 5,
    kExitVersionRefused = 6,
};

// Runs what args ask for; the exit code.
int RunCommandLine(const CCommandLineArgs& args);
