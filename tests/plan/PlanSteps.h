// Builds a plan into a list the test owns and reads it back as one line of
// text per step, so a whole plan compares as a list of strings:
//   "exit", "clean", "stop monitor", "reboot", "flash", "reconnect", "format",
//   "init files", "reboot brick", "folder APPLET\ICONS",
//   "copy FONTS\ARIAL.TTF > FONTS\ARIAL.TTF" (source under the release root,
//   then the name on the system), "image \Hard Disk\NK.BIN < OS\X86C\NK.BIN",
//   "notice" or "notice, stops" (the plan's lines for the log).
#pragma once

#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/Plan.h"
#include "update/PlanNotice.h"
#include "update/RecordingHost.h"
#include "update/ReleaseRoot.h"

#include <string>
#include <vector>

namespace plantest {

// Stands in for the brick flash step, which lives above this layer.
class CFakeFlash : public CUpdateProc {};

inline FlashStepMaker FakeFlashMaker()
{
    return [] { return new CFakeFlash; };
}

class CBuiltPlan {
public:
    CBuiltPlan(const CSystemEntry& entry, const FlashStepMaker& maker = FakeFlashMaker())
    {
        BuildPlan(entry, steps, maker);
    }
    ~CBuiltPlan()
    {
        for (CUpdateProc* step : steps)
            delete step;
    }
    CBuiltPlan(const CBuiltPlan&) = delete;
    CBuiltPlan& operator=(const CBuiltPlan&) = delete;

    // The sum the progress bar counts against.
    uint64_t TotalSize() const
    {
        uint64_t total = 0;
        for (CUpdateProc* step : steps)
            total += step->GetTotalSize();
        return total;
    }

    CNVObList<CUpdateProc> steps;
};

inline std::string WithoutRoot(const std::string& path)
{
    const std::string root = GetReleaseRoot() + "\\";
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : "?" + path;
}

// The folder step keeps its folder to itself; without a session its check
// fails at once and names the folder in the log.
inline std::string FolderOf(CCheckDirectory& step)
{
    updatetest::CRecordingHost host(updatetest::MakeEntry(kTypeFullGateway));
    step.Execute(host);
    const std::string prefix = "Checking Folder: ";
    const std::string suffix = "  FAILED!";
    if (host.lines.size() != 1 || host.lines[0].rfind(prefix, 0) != 0)
        return "?";
    std::string folder = host.lines[0].substr(prefix.size());
    if (folder.size() >= suffix.size() && folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0)
        folder.resize(folder.size() - suffix.size());
    return folder;
}

inline std::string Describe(CUpdateProc* step)
{
    if (auto* copy = dynamic_cast<CCopyFile*>(step))
        return "copy " + WithoutRoot(copy->SourcePath()) + " > " + copy->RemoteName();
    if (auto* image = dynamic_cast<CCopyNKProc*>(step))
        return "image " + image->ImageName() + " < " + WithoutRoot(image->SourcePath());
    if (auto* folder = dynamic_cast<CCheckDirectory*>(step))
        return "folder " + FolderOf(*folder);
    if (auto* notice = dynamic_cast<CPlanNotice*>(step))
        return notice->StopsUpdate() ? "notice, stops" : "notice";
    if (dynamic_cast<CSystemExit*>(step))
        return "exit";
    if (dynamic_cast<CCleanFiles*>(step))
        return "clean";
    if (dynamic_cast<CShutDownMonitor*>(step))
        return "stop monitor";
    if (dynamic_cast<CRebootMachine*>(step))
        return "reboot";
    if (dynamic_cast<CFakeFlash*>(step))
        return "flash";
    if (dynamic_cast<CReconnectSystem*>(step))
        return "reconnect";
    if (dynamic_cast<CFormatFlash*>(step))
        return "format";
    if (dynamic_cast<CInitBrickFiles*>(step))
        return "init files";
    if (dynamic_cast<CRebootBrick*>(step))
        return "reboot brick";
    return "?";
}

inline std::vector<std::string> Describe(const CNVObList<CUpdateProc>& steps)
{
    std::vector<std::string> lines;
    for (CUpdateProc* step : steps)
        lines.push_back(Describe(step));
    return lines;
}

inline std::vector<std::string> DescribePlan(const CSystemEntry& entry, const FlashStepMaker& maker = FakeFlashMaker())
{
    CBuiltPlan plan(entry, maker);
    return Describe(plan.steps);
}

}  // namespace plantest
