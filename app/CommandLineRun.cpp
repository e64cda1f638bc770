#include "app/CommandLineRun.h"

#include "app/CommandLineJobs.h"
#include "app/CommandLinePlan.h"
#include "app/CommandLineTarget.h"
#include "app/CommandLineUi.h"
#include "app/HostNetworkGuard.h"
#include "app/LoaderTurn.h"
#include "app/NVUPDATEApp.h"
#include "app/NVUPDATEDlg.h"
#include "app/PingSocket.h"
#include "app/StopSignals.h"
#include "app/SystemFacts.h"
#include "common/Elapsed.h"
#include "common/EscapeControls.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "update/ReleaseRoot.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDiscoveryPauseMs = 100;
constexpr const char* kThisComputer = "this-computer";

using COutcome = CTargetOutcome;

std::vector<CListedSystem> ListedRows(const CNVUPDATEDlg& dlg)
{
    std::vector<CListedSystem> rows;
    for (int i = 0; i < dlg.m_listSystems.GetCount(); ++i)
        rows.push_back(
            {dlg.m_listSystems.GetText(i), static_cast<const CSystemEntry*>(dlg.m_listSystems.GetItemDataPtr(i))});
    return rows;
}

// Runs the main dialog's discovery for up to seconds, or until done says the
// list has what is wanted (or a stop was requested). The dialog's timer
// pings once a second, the first time a second after it opened: the first
// round goes out at once here, so that a one-second list finds the systems,
// and the last replies are taken in at the end.
template <class TDone>
void Discover(CCommandLineUi& ui, CNVUPDATEDlg& dlg, uint32_t seconds, const TDone& done)
{
    SendPingsFromAll(dlg.PingSockets(), kDiscoveryPort, kDiscoveryAltPort);
    dlg.lastPingTick = GetTickCountMs();
    const uint32_t start = GetTickCountMs();
    while (ElapsedMs(start) < seconds * 1000 && !StopRequested() && !done()) {
        ui.RunDueTimers();
        SleepMs(kDiscoveryPauseMs);
    }
    dlg.OnTimer(ID_DISCOVERY_TIMER);
}

// Standard output could not take what was printed (a full disk, a closed
// pipe): said on standard error, since the output was the point.
bool OutputWritten()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(stderr, "nvupdate: the output could not be written\n");
    return false;
}

int ListSystems(CCommandLineUi& ui, uint32_t seconds)
{
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG);
    if (!dlg.Create())
        return kExitUpdateFailed;
    Discover(ui, dlg, seconds, [] { return false; });
    const std::vector<CListedSystem> rows = ListedRows(dlg);
    for (const CListedSystem& row : rows) {
        const char* type = row.entry ? SystemTypeName(row.entry->type, row.entry->subtype) : "";
        // One row per system and two columns, whatever a name holds.
        std::printf("%s\t%s\n", EscapeControls(row.text).c_str(), type);
    }
    dlg.OnCancel();
    dlg.DestroyWindow();
    if (rows.empty())
        std::fprintf(stderr, "nvupdate: no system answered within %u seconds\n", seconds);
    if (!OutputWritten())
        return kExitUpdateFailed;
    return StopRequested() ? kExitUpdateFailed : kExitOk;
}

// The rows, one an indented line, for a line on standard error.
void PrintRows(const std::vector<CListedSystem>& rows, const std::vector<int>& which)
{
    for (int i : which)
        std::fprintf(stderr, "  %s\n", EscapeControls(rows[static_cast<size_t>(i)].text).c_str());
}

// Finds the row target names. A name can be taken by any system that
// answers, so it is decided only after the whole time: two systems of that
// name are then both seen. A list text or an address names one place, and
// the search ends once it is listed. kTargetNone or kTargetAmbiguous, said
// on standard error with the rows that were found.
int ChooseRow(CCommandLineUi& ui, CNVUPDATEDlg& dlg, const CCommandLineArgs& args, const std::string& target)
{
    const bool wholeTime = KindOfTarget(target) == ETargetKind::Name;
    Discover(ui, dlg, args.seconds,
             [&] { return !wholeTime && !RowsFittingTarget(ListedRows(dlg), target).empty(); });
    if (StopRequested())
        return kTargetNone;
    const std::vector<CListedSystem> rows = ListedRows(dlg);
    const std::vector<int> fitting = RowsFittingTarget(rows, target);
    if (fitting.size() == 1)
        return fitting.front();
    const std::string shown = EscapeControls(target);
    if (fitting.size() > 1) {
        std::fprintf(stderr, "nvupdate: %s: more than one system fits; give its list text or address:\n",
                     shown.c_str());
        PrintRows(rows, fitting);
        return kTargetAmbiguous;
    }
    if (rows.empty()) {
        std::fprintf(stderr, "nvupdate: %s: not found; no system answered within %u seconds\n", shown.c_str(),
                     args.seconds);
    } else {
        std::fprintf(stderr, "nvupdate: %s: not found; the systems found were:\n", shown.c_str());
        std::vector<int> all(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            all[i] = static_cast<int>(i);
        PrintRows(rows, all);
    }
    return kTargetNone;
}

}  // namespace

int StartResultCode(CNVUPDATEDlg::EStartResult result, std::string* text)
{
    using R = CNVUPDATEDlg::EStartResult;
    switch (result) {
    case R::Succeeded:
        *text = "succeeded";
        return kExitOk;
    case R::ConnectionFailed:
        *text = "connection or password refused";
        return kExitPasswordRefused;
    case R::VersionRefused:
        *text = "version refused";
        return kExitVersionRefused;
    case R::Cancelled:
        *text = "cancelled";
        return kExitUpdateFailed;
    case R::NotStarted:
        *text = "not started";
        return kExitUpdateFailed;
    case R::NoRelease:
        *text = "no release";
        return kExitBadArguments;
    case R::Failed:
    case R::None:
        break;
    }
    *text = "failed";
    return kExitUpdateFailed;
}

void TellNoRelease(const CNVUPDATEDlg& dlg, const std::string& target)
{
    if (dlg.m_lastStart == CNVUPDATEDlg::EStartResult::NoRelease)
        std::fprintf(stderr, "nvupdate: %s: %s; name the release folder with --release DIR\n",
                     EscapeControls(target).c_str(), EscapeControls(dlg.m_releaseProblem).c_str());
}

bool ChooseTarget(CCommandLineUi& ui, CNVUPDATEDlg& dlg, const CCommandLineArgs& args, const std::string& target,
                  const std::string& password, CTargetOutcome* outcome)
{
    if (target == kThisComputer) {
        ui.Click(dlg, IDC_TARGET_THIS_COMPUTER);
    } else if (args.internet) {
        ui.Click(dlg, IDC_TARGET_INTERNET);
        ui.Type(dlg, IDC_SYSTEM_NAME, target);
        ui.Type(dlg, IDC_PASSWORD, password);
    } else {
        const int row = ChooseRow(ui, dlg, args, target);
        if (row < 0) {
            outcome->code = StopRequested() ? kExitUpdateFailed : kExitNotFound;
            outcome->result = StopRequested()           ? "cancelled"
                              : row == kTargetAmbiguous ? "ambiguous"
                                                        : "not found";
            return false;
        }
        outcome->system = dlg.m_listSystems.GetText(row);
        ui.Select(dlg, IDC_LIST_SYSTEMS, row);
        ui.Type(dlg, IDC_PASSWORD, password);
    }
    return true;
}

namespace {

// Chooses the target in the main dialog as a technician would, then presses
// Start; the Start flow and the update dialog do the rest.
COutcome UpdateTarget(CCommandLineUi& ui, const CCommandLineArgs& args, const std::string& target,
                      const std::string& password)
{
    COutcome outcome{target, target, kExitUpdateFailed, "", ""};
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG);
    if (!dlg.Create()) {
        outcome.result = "no main dialog";
        return outcome;
    }
    // The release folder is an argument here: no folder chooser.
    dlg.SetAskForReleaseFolder(false);
    if (!ChooseTarget(ui, dlg, args, target, password, &outcome)) {
        dlg.OnCancel();
        dlg.DestroyWindow();
        return outcome;
    }

    if (!args.yes) {
        // Nothing has been sent to the system yet.
        std::printf("%s", kUpgradeWarningText);
        std::printf("Not confirmed: nothing was sent to %s; add --yes to update it.\n",
                    EscapeControls(target).c_str());
        std::fflush(stdout);
        outcome.code = kExitNotConfirmed;
        outcome.result = "not confirmed";
        dlg.OnCancel();
        dlg.DestroyWindow();
        return outcome;
    }

    // Side by side with other updates, a brick waits for the loader port.
    CLoaderTurn turn;
    const int selected = dlg.m_listSystems.GetCurSel();
    const auto* listed = args.internet || selected < 0
        ? nullptr
        : static_cast<const CSystemEntry*>(dlg.m_listSystems.GetItemDataPtr(selected));
    if (listed && !turn.Take(*listed, stdout)) {
        std::fprintf(stderr, "nvupdate: %s: the lock of the brick updates cannot be had\n",
                     EscapeControls(target).c_str());
        outcome.result = "not started";
        dlg.OnCancel();
        dlg.DestroyWindow();
        return outcome;
    }
    ui.SetConfirmed(true);
    ui.Click(dlg, IDOK);
    ui.FlushLog();
    outcome.code = StartResultCode(dlg.m_lastStart, &outcome.result);
    TellNoRelease(dlg, target);
    outcome.report = dlg.m_lastReportPath;
    if (!outcome.report.empty())
        std::printf("Report: %s\n", EscapeControls(outcome.report).c_str());
    std::fflush(stdout);
    dlg.OnCancel();
    dlg.DestroyWindow();
    return outcome;
}

}  // namespace

void PrintSummary(const std::vector<CTargetOutcome>& outcomes)
{
    std::printf("\nTARGET\tSYSTEM\tEXIT\tRESULT\tREPORT\n");
    for (const CTargetOutcome& o : outcomes)
        std::printf("%s\t%s\t%d\t%s\t%s\n", EscapeControls(o.target).c_str(), EscapeControls(o.system).c_str(),
                    o.code, EscapeControls(o.result).c_str(), o.report.empty() ? "-" : EscapeControls(o.report).c_str());
    std::fflush(stdout);
}

int RunCommandLine(const CCommandLineArgs& args)
{
    // From here on Ctrl-C is the window's Cancel, and a closed output only
    // fails the writes. Updates side by side pass every request on to their
    // processes instead.
    const bool sideBySide = args.jobs > 1 && args.targets.size() > 1;
    CatchStopRequests(sideBySide ? ESecondStop::IsCounted : ESecondStop::EndsProgram);
    if (args.help || args.version) {
        std::fputs(args.help ? CommandLineHelp().c_str() : CommandLineVersion().c_str(), stdout);
        return OutputWritten() ? kExitOk : kExitUpdateFailed;
    }
    // Discovery pings whole subnets: as for the window.
    if (RefusedOnHostNetwork())
        return kExitBadArguments;

    // The password file is read before the release folder is entered, so a
    // relative path means the folder the program was started in, as every
    // path argument does (--release is entered from there too).
    std::string problem;
    std::string password;
    const std::vector<std::string>& targets = args.plans.empty() ? args.targets : args.plans;
    if (!targets.empty()) {
        if (!ReadPassword(args.passwordFile, &password, &problem)) {
            std::fprintf(stderr, "nvupdate: %s\n", problem.c_str());
            return StopRequested() ? kExitUpdateFailed : kExitBadArguments;
        }
        const bool needsPassword =
            std::any_of(targets.begin(), targets.end(), [](const std::string& t) { return t != kThisComputer; });
        if (password.empty() && needsPassword) {
            std::fprintf(stderr, "nvupdate: the password is empty; nothing was sent\n");
            return kExitBadArguments;
        }
    }
    if (!EnterReleaseFolder(args.releaseFolder, &problem)) {
        std::fprintf(stderr, "nvupdate: %s\n", problem.c_str());
        return kExitBadArguments;
    }
    if (!StartSockets()) {
        std::fprintf(stderr, "ERROR: Cannot Start Windows Sockets\n");
        return kExitUpdateFailed;
    }

    CCommandLineUi ui(stdout, StdoutIsTerminal());
    CScopedUiBackend scope(&ui);
    if (args.list)
        return ListSystems(ui, args.seconds);
    if (!args.plans.empty())
        return PreviewPlans(ui, args, password);
    if (sideBySide)
        return RunUpdateJobs(args, password, stdout, StdoutIsTerminal());
    std::vector<COutcome> outcomes;
    for (const std::string& target : args.targets) {
        // After a stop the rest are left alone; the summary still names them.
        if (StopRequested())
            outcomes.push_back({target, target, kExitUpdateFailed, "not started", ""});
        else
            outcomes.push_back(UpdateTarget(ui, args, target, password));
    }
    PrintSummary(outcomes);
    // The first target that did not succeed decides.
    for (const COutcome& o : outcomes) {
        if (o.code != kExitOk)
            return o.code;
    }
    return kExitOk;
}
