/*
 * Previews each --plan target through the main dialog's Start flow, exactly as an update would
 * reach it, except that the start action is replaced by a preview. The preview builds the plan,
 * describes it with help from this file for the flash step, prints it and turns it into an exit
 * code. PreviewPlans walks the targets in order, separates their outputs with a blank line and
 * combines their codes.
 */
#include "app/CommandLinePlan.h"

#include "app/CommandLineRun.h"
#include "app/CommandLineUi.h"
#include "app/NVUPDATEDlg.h"
#include "brick/FlashBrick.h"
#include "common/EscapeControls.h"
#include "common/SystemEntry.h"
#include "platform/Settings.h"
#include "update/Plan.h"
#include "update/PlanPreview.h"
#include "update/UpdateProc.h"

#include <cstdio>
#include <string>

namespace {

// Shown as the system text when the target is this-computer, in place of a list text.
constexpr const char* kThisComputerText = "this computer";

// The flash step lives in brick/, above the preview.
bool DescribeBrickStep(CUpdateProc& step, CPreviewRow* row)
{
    // Answers only for the flash step; false leaves every other step to the preview's own
    // description.
    if (!dynamic_cast<CFlashBrick*>(&step))
        return false;
    row->action = EPreviewAction::Firmware;
    row->effect = EPreviewEffect::Stops;
    row->name = "Load the board's firmware";
    return true;
}

int PreviewOnSystem(const CSystemEntry& system, const std::string& systemText, const std::string& version)
{
    CNVObList<CUpdateProc> steps;
    // The steps are deleted and the list emptied once the preview is taken, before anything is
    // printed.
    BuildPlan(system, steps, [] { return new CFlashBrick(); });
    const CPlanPreview preview = PreviewPlan(system, steps, DescribeBrickStep);
    for (CUpdateProc* step : steps)
        delete step;
    steps.RemoveAll();

    // The setting's value is handed to FormatPlanPreview unchanged.
    const uint32_t rate = NvGetSettingUInt("Preview", "RateKiBPerSecond");
    for (const std::string& line :
         FormatPlanPreview(preview, systemText, SystemTypeName(system.type, system.subtype), version, rate))
        std::printf("%s\n", EscapeControls(line).c_str());   // names and versions the system chose
    std::fflush(stdout);
    // A step that would fail outranks a change: the result is 1 even when the plan would also
    // change the system.
    if (preview.WouldFail())
        return kExitUpdateFailed;
    return preview.WouldChange() ? kExitWouldChange : kExitOk;
}

int PreviewTarget(CCommandLineUi& ui, const CCommandLineArgs& args, const std::string& target,
                  const std::string& password)
{
    // Filled by ChooseTarget with the system text, or with the code on refusal.
    CTargetOutcome outcome{target, target, kExitUpdateFailed, "", ""};
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG);
    if (!dlg.Create())
        return kExitUpdateFailed;
    // The release folder is an argument here: no folder chooser.
    dlg.SetAskForReleaseFolder(false);
    int code = kExitUpdateFailed;
    if (ChooseTarget(ui, dlg, args, target, password, &outcome)) {
        if (dlg.m_nTarget == TARGET_THIS_COMPUTER)
            outcome.system = kThisComputerText;
        // Runs inside the Click below, in place of the update, and writes code through the
        // reference.
        dlg.SetStartAction([&](const CSystemEntry& system, const std::string& version) {
            code = PreviewOnSystem(system, outcome.system, version);
        });
        ui.Click(dlg, IDOK);
        ui.FlushLog();
        // When Start did not succeed, for example because the login or the version was refused,
        // the Start result's code replaces the preview's.
        if (dlg.m_lastStart != CNVUPDATEDlg::EStartResult::Succeeded)
            code = StartResultCode(dlg.m_lastStart, &outcome.result);
        TellNoRelease(dlg, target);
    } else {
        // Not found, ambiguous or cancelled, as ChooseTarget set it.
        code = outcome.code;
    }
    // The dialog is closed on both paths before the next target opens its own.
    dlg.OnCancel();
    dlg.DestroyWindow();
    return code;
}

}  // namespace

int PreviewPlans(CCommandLineUi& ui, const CCommandLineArgs& args, const std::string& password)
{
    int firstError = kExitOk;
    bool wouldChange = false;
    bool first = true;
    for (const std::string& target : args.plans) {
        if (!first)
            std::printf("\n");
        first = false;
        const int code = PreviewTarget(ui, args, target, password);
        // An error outranks a change; the first error decides.
        if (code == kExitWouldChange)
            wouldChange = true;
        else if (code != kExitOk && firstError == kExitOk)
            firstError = code;
    }
    // For example, codes 10, 4 and 5 give 4, while codes 10 and 0 give 10.
    if (firstError != kExitOk)
        return firstError;
    return wouldChange ? kExitWouldChange : kExitOk;
}
