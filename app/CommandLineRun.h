// The command line: --list and --update run the main dialog's discovery and
// Start flow on the headless back end, never opening a display. docs/cli.md
// describes the options, the output and the exit codes.
#pragma once

#include "app/CommandLineArgs.h"
#include "app/NVUPDATEDlg.h"

#include <string>
#include <vector>

class CCommandLineUi;

enum : int {
    kExitOk = 0,
    kExitUpdateFailed = 1,
    kExitBadArguments = 2,
    kExitNotConfirmed = 3,
    kExitNotFound = 4,
    kExitPasswordRefused = 5,
    kExitVersionRefused = 6,
    kExitWouldChange = 10,      // --plan: the update would change the system
};

// What one target came to, for the summary.
struct CTargetOutcome {
    std::string target;
    std::string system;   // the list text, or the target as given
    int code;
    std::string result;
    std::string report;
};

// Chooses target in the main dialog as a technician would: the list row
// (found by discovery) with the password typed, the Internet target, or this
// computer. False when no row fits; then outcome holds the code and result
// and the reason is on standard error.
bool ChooseTarget(CCommandLineUi& ui, CNVUPDATEDlg& dlg, const CCommandLineArgs& args, const std::string& target,
                  const std::string& password, CTargetOutcome* outcome);

// Prints the summary table of every target.
void PrintSummary(const std::vector<CTargetOutcome>& outcomes);

// The exit code of a Start's result; *text for the summary.
int StartResultCode(CNVUPDATEDlg::EStartResult result, std::string* text);
// After a Start that found no release: the one line on standard error that
// names the folder and --release.
void TellNoRelease(const CNVUPDATEDlg& dlg, const std::string& target);

// Runs what args ask for; the exit code.
int RunCommandLine(const CCommandLineArgs& args);
