#include "app/CommandLineRun.h"

#include "app/CommandLineJobs.h"
#include "app/CommandLinePlan.h"
#include "app/CommandLineTarget.h"
#include "app/CommandLineUi.h"
#include "app/HostNetworkGuard.h"
#include "app/LoaderTurn.h"
#include "app/NVUPDATEApp.h"
#include "app/NVUPDATEDlg.h"
#include "app/SystemFacts.h"
#include "common/Elapsed.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "update/ReleaseRoot.h"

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

// Lets the main dialog's own timer run discovery for up to seconds, or
// until done says the list has what is wanted.
template <class TDone>
void Discover(CCommandLineUi& ui, uint32_t seconds, const TDone& done)
{
    const uint32_t start = GetTickCountMs();
    while (ElapsedMs(start) < seconds * 1000 && !done()) {
        ui.RunDueTimers();
        SleepMs(kDiscoveryPauseMs);
    }
    ui.RunDueTimers();
}

int ListSystems(CCommandLineUi& ui, uint32_t seconds)
{
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG);
    if (!dlg.Create())
        return kExitUpdateFailed;
    Discover(ui, seconds, [] { return false; });
    for (const CListedSystem& row : ListedRows(dlg)) {
        const char* type = row.entry ? SystemTypeName(row.entry->type, row.entry->subtype) : "";
        std::printf("%s\t%s\n", row.text.c_str(), type);
    }
    std::fflush(stdout);
    dlg.OnCancel();
    dlg.DestroyWindow();
    return kExitOk;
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
    case R::Failed:
    case R::None:
        break;
    }
    *text = "failed";
    return kExitUpdateFailed;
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
        int row = kTargetNone;
        Discover(ui, args.seconds, [&] {
            row = FindTargetRow(ListedRows(dlg), target);
            return row != kTargetNone;
        });
        row = FindTargetRow(ListedRows(dlg), target);
        if (row < 0) {
            std::fprintf(stderr, "nvupdate: %s: %s\n", target.c_str(),
                         row == kTargetAmbiguous ? "more than one listed system fits; give its list text or address"
                                                 : "no such system was found on the local network");
            outcome->code = kExitNotFound;
            outcome->result = row == kTargetAmbiguous ? "ambiguous" : "not found";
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
    if (!ChooseTarget(ui, dlg, args, target, password, &outcome)) {
        dlg.OnCancel();
        dlg.DestroyWindow();
        return outcome;
    }

    if (!args.yes) {
        // Nothing has been sent to the system yet.
        std::printf("%s", kUpgradeWarningText);
        std::printf("Not confirmed: nothing was sent to %s; add --yes to update it.\n", target.c_str());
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
        std::fprintf(stderr, "nvupdate: %s: the lock of the brick updates cannot be had\n", target.c_str());
        outcome.result = "not started";
        dlg.OnCancel();
        dlg.DestroyWindow();
        return outcome;
    }
    ui.SetConfirmed(true);
    ui.Click(dlg, IDOK);
    ui.FlushLog();
    outcome.code = StartResultCode(dlg.m_lastStart, &outcome.result);
    outcome.report = dlg.m_lastReportPath;
    if (!outcome.report.empty())
        std::printf("Report: %s\n", outcome.report.c_str());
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
        std::printf("%s\t%s\t%d\t%s\t%s\n", o.target.c_str(), o.system.c_str(), o.code, o.result.c_str(),
                    o.report.empty() ? "-" : o.report.c_str());
    std::fflush(stdout);
}

int RunCommandLine(const CCommandLineArgs& args)
{
    if (args.help) {
        std::fputs(CommandLineUsage(), stdout);
        return kExitOk;
    }
    // Discovery pings whole subnets: as for the window.
    if (RefusedOnHostNetwork())
        return kExitBadArguments;
    std::string problem;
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

    std::string password;
    if (!ReadPassword(args.passwordFile, &password, &problem)) {
        std::fprintf(stderr, "nvupdate: %s\n", problem.c_str());
        return kExitBadArguments;
    }
    if (!args.plans.empty())
        return PreviewPlans(ui, args, password);
    if (args.jobs > 1 && args.targets.size() > 1)
        return RunUpdateJobs(args, password, stdout, StdoutIsTerminal());
    std::vector<COutcome> outcomes;
    for (const std::string& target : args.targets)
        outcomes.push_back(UpdateTarget(ui, args, target, password));
    PrintSummary(outcomes);
    // The first target that did not succeed decides.
    for (const COutcome& o : outcomes) {
        if (o.code != kExitOk)
            return o.code;
    }
    return kExitOk;
}
