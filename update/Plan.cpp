/*
 * Builds the ordered list of update steps for one system into the caller's list. BuildPlan clears
 * the notices, checks the release root, then picks the gateway-PC plan or the brick plan, and
 * finally puts one CPlanNotice at the head if anything was noted. Each step kind goes through
 * AddStep. Every file transfer passes through AppendTransfer, which measures the source file and
 * may refuse it; a refusal sets m_refused, and that flag decides the notice's last line.
 */
#include "update/Plan.h"

#include "common/SystemEntry.h"
#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/NVFile.h"
#include "update/PlanNotice.h"
#include "update/PlanTables.h"
#include "update/ReleaseRoot.h"

#include <cstdio>
#include <utility>

namespace {

// The steps that take no arguments, by kind.
CUpdateProc* MakeControlStep(int kind)
{
    // Any kind not listed here gives nullptr, and Append drops a null step, so AddStep's default
    // case appends nothing for an unknown kind.
    switch (kind) {
    case PLAN_FORMAT_FLASH: return new CFormatFlash;
    case PLAN_RECONNECT: return new CReconnectSystem;
    case PLAN_INIT_BRICK_FILES: return new CInitBrickFiles;
    case PLAN_SHUTDOWN_MONITOR: return new CShutDownMonitor;
    case PLAN_REBOOT_MACHINE: return new CRebootMachine;
    case PLAN_SYSTEM_EXIT: return new CSystemExit;
    case PLAN_CLEAN_FILES: return new CCleanFiles;
    case PLAN_REBOOT_BRICK: return new CRebootBrick;
    default: return nullptr;
    }
}

}  // namespace

CUpdatePlan::CUpdatePlan(const CSystemEntry& system, CNVObList<CUpdateProc>& steps, FlashStepMaker makeFlashBrick)
    : m_system(system), m_steps(steps), m_makeFlashBrick(std::move(makeFlashBrick))
{
}

void CUpdatePlan::Append(CUpdateProc* step)
{
    // The same check drops a null result from the flash maker, so a plan that asks for the flash
    // step simply has none.
    if (step)
        m_steps.AddTail(step);
}

void CUpdatePlan::AppendCopy(CCopyFile* step)
{
    AppendTransfer(step, step->SourcePath());
}

void CUpdatePlan::AppendImage(CCopyNKProc* step)
{
    AppendTransfer(step, step->SourcePath());
}

void CUpdatePlan::AppendTransfer(CUpdateProc* step, const std::string& sourcePath)
{
    // A file that cannot be opened keeps its step, which fails when it runs.
    // This computer copies on its own disk, where no length goes on a wire.
    uint64_t size = 0;
    // The conditions are checked in order, so this computer never has its file opened. A file that
    // cannot be measured keeps its step. Only a measured size past the limit is refused:
    // 0x80000000 bytes (2 GB) is greater than 0x7FFFFFFF.
    if (m_system.type == kTypeLocalMachine || !CNVFile(sourcePath).GetFullLength(&size)
        || size <= kLargestSendableFile) {
        Append(step);
        return;
    }
    m_notices.push_back(TooLargeFileLine(size, sourcePath));
    m_refused = true;
    // The list never received this step, so it is deleted here rather than by the list.
    delete step;
}

std::string TooLargeFileLine(uint64_t size, const std::string& path)
{
    char line[600];
    // snprintf cuts the line to the 600-byte buffer, so a very long path is truncated, never
    // overrun.
    std::snprintf(line, sizeof line, kTooLargeFileFormat, static_cast<unsigned long long>(size), path.c_str());
    return line;
}

void CUpdatePlan::AddStep(int kind, const std::string& first, const std::string& second)
{
    switch (kind) {
    case PLAN_CHECK_FOLDER:
        Append(new CCheckDirectory(first));
        return;
    case PLAN_FOLDER_FILES:
        AddFolderFiles(first);
        return;
    case PLAN_ROOT_FILE:
        AppendCopy(new CCopyFile(GetReleaseRoot(), "", first, first));
        return;
    case PLAN_FLASH_BRICK:
        if (m_makeFlashBrick)
            Append(m_makeFlashBrick());
        return;
    case PLAN_GATEWAY_FILE:
        AppendCopy(new CCopyFile(GetReleaseRoot() + "\\" + GetGatewayFolder(), "", first, second));
        return;
    case PLAN_GATEWAY_PATTERN:
        AddPatternFiles(first);
        return;
    case PLAN_DRIVER_FILES:
        AddDriverFiles();
        return;
    default:
        Append(MakeControlStep(kind));
        return;
    }
}

void CUpdatePlan::BuildPlan()
{
    // Cleared first, so that running BuildPlan again on the same object starts without old notices
    // or an old refusal.
    m_notices.clear();
    m_refused = false;
    // The walks then find nothing and every single file's step fails when it
    // runs, as without a release tree; the line tells why.
    if (!IsReleaseRootReadable())
        m_notices.emplace_back(kUnreadableReleaseRootLine);
    if (IsGatewayPc(m_system))
        BuildGatewayPcPlan();
    else
        BuildBrickPlan();
    // Sending the rest would end with the success line for a release that
    // is not on the system whole.
    if (m_refused)
        m_notices.emplace_back(kUpdateNotStartedLine);
    // AddHead puts the notice before every other step, so the log shows it first.
    if (!m_notices.empty())
        m_steps.AddHead(new CPlanNotice(std::move(m_notices), m_refused));
    // After the move the vector's contents are unspecified; clearing leaves it empty.
    m_notices.clear();
}

void CUpdatePlan::BuildGatewayPcPlan()
{
    const bool x86c = m_system.type == kTypeWinCeX86;
    // Files the table rules out for this system type are skipped. Gateway-folder files are
    // delivered under their target name; root files keep their own name.
    const auto addFiles = [this](std::span<const CPlanSingleFile> files) {
        for (const CPlanSingleFile& file : files) {
            if (!PlanFileWanted(file, m_system.type))
                continue;
            if (file.inGatewayFolder)
                AddStep(PLAN_GATEWAY_FILE, file.sourceName, file.targetName);
            else
                AddStep(PLAN_ROOT_FILE, file.sourceName);
        }
    };

    AddStep(PLAN_SYSTEM_EXIT, {});
    AddStep(PLAN_CLEAN_FILES, {});
    for (const CPlanFolder& folder : PlanFolders())
        AddStep(PLAN_CHECK_FOLDER, folder.name);
    // Every folder is checked in the loop above before any walk copies into one.
    for (const CPlanFolder& folder : PlanFolders()) {
        if (folder.walked)
            AddStep(PLAN_FOLDER_FILES, folder.name);
    }
    addFiles(PlanRootFiles());
    AddStep(PLAN_DRIVER_FILES, {});
    addFiles(PlanGatewayProgramFiles());
    if (x86c)
        AddStep(PLAN_GATEWAY_PATTERN, "*.HEX");
    addFiles(PlanSslFiles());
    if (x86c)
        AppendImage(new CCopyNKProc(GetReleaseRoot(), m_system.subtype));
    // The monitor is stopped just before its own file is copied over, and the machine is rebooted
    // last.
    AddStep(PLAN_SHUTDOWN_MONITOR, {});
    addFiles({&PlanMonitorFile(), 1});
    AddStep(PLAN_REBOOT_MACHINE, {});
}

void CUpdatePlan::BuildBrickPlan()
{
    // A passthrough system gets the flash step and nothing else.
    if (m_system.type == kTypePassthrough) {
        AddStep(PLAN_FLASH_BRICK, {});
        return;
    }
    AddStep(PLAN_FLASH_BRICK, {});
    AddStep(PLAN_RECONNECT, {});
    AddStep(PLAN_FORMAT_FLASH, {});
    // A board whose type the user named was running its RAM loader: after
    // formatting it is rebooted into the new firmware before its files go.
    if (m_system.brickKind != 0) {
        AddStep(PLAN_REBOOT_BRICK, {});
        AddStep(PLAN_RECONNECT, {});
    }
    AddStep(PLAN_FOLDER_FILES, kBrickFilesFolder);
    if (m_system.subtype == 4)
        AddStep(PLAN_INIT_BRICK_FILES, {});
    AddStep(PLAN_REBOOT_BRICK, {});
    AddStep(PLAN_RECONNECT, {});
}

bool CUpdatePlan::IsWinCe() const
{
    return m_system.type == kTypeWinCeX86 || m_system.type == kTypeWinCeArm;
}

void BuildPlan(const CSystemEntry& system, CNVObList<CUpdateProc>& steps, const FlashStepMaker& makeFlashBrick)
{
    // The plan object lives only for this call, but the steps it appended stay in the caller's
    // list.
    CUpdatePlan plan(system, steps, makeFlashBrick);
    plan.BuildPlan();
}
