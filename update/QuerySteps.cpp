// The control steps that are one request and its answer, and their local
// counterparts on this computer.
#include "update/ControlSteps.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "update/FolderUtil.h"
#include "update/LocalProcess.h"
#include "update/UpdateHost.h"
#include "update/WindowAliveSink.h"

namespace {

constexpr int kMaxPlayerRounds = 64;

struct CQueryStepText {
    const char* firstLine;
    const char* secondSuccess;  // appended after " OK"; null for none
    const char* failure;
};

// Two start lines, the request, then " OK" (and the second success text) or
// the failure line. True when the answer came in time.
bool RunQueryStep(CUpdateHost& dlg, const CQueryStepText& text, int16_t code, bool zeroBody, uint32_t timeoutMs)
{
    dlg.AddLine(text.firstLine);
    dlg.AddLine("Please Wait...");
    CNVMSG request(0, code);
    if (zeroBody)
        request.PutInt(0);
    CNVQuery query;
    query.SetTimeout(timeoutMs);
    CNVMSG* answer = nullptr;
    // Up to a minute: the window must go on answering meanwhile.
    CWindowAliveSink alive;
    if (!query.Ask(&answer, request, &alive)) {
        dlg.AddLine(text.failure);
        return false;
    }
    dlg.AppendToLastLine(" OK");
    if (text.secondSuccess)
        dlg.AppendToLastLine(text.secondSuccess);
    return true;
}

bool IsLocal(CUpdateHost& dlg)
{
    return dlg.GetSystemEntry().type == kTypeLocalMachine;
}

}  // namespace

int CShutDownMonitor::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    bool ok = false;
    if (IsLocal(dlg))
        ok = ShutdownLocalProcess(dlg, "MONITOR.EXE") != 0;
    else
        ok = RunQueryStep(dlg, {"Shutting Down Monitor On Target", nullptr, "ERROR: Can't ShutDown Monitor"},
                          NV_MSG_STOP_MONITOR, false, 30000);
    Finish(!ok);
    return ok ? 1 : 0;
}

int CSystemExit::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    if (!IsLocal(dlg)) {
        const bool ok = RunQueryStep(dlg,
                                     {"Shutting Down Remote Subsystems...", "OnSystemExit() Success",
                                      "ERROR: Can't Perform OnSystemExit()"},
                                     NV_MSG_SYSTEM_EXIT, false, 60000);
        Finish(!ok);
        return ok ? 1 : 0;
    }
    if (!ShutdownLocalProcess(dlg, "MONITOR.EXE") || !ShutdownLocalProcess(dlg, "GATEWAY.EXE")) {
        Finish(true);
        return 0;
    }
    // Several players may run: each round stops the first one still listed.
    // A player that keeps coming back is not chased for ever.
    for (int round = 0; round < kMaxPlayerRounds; ++round) {
        NvPid player = 0;
        if (!FindProcessId("NVPLAYER.EXE", &player)) {
            dlg.AddLine("System ShutDown OK");
            Finish(false);
            return 1;
        }
        if (!ShutdownLocalProcess(dlg, "NVPLAYER.EXE"))
            break;
    }
    Finish(true);
    return 0;
}

int CCleanFiles::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    if (!IsLocal(dlg)) {
        const bool ok = RunQueryStep(
            dlg, {"Cleaning System Files...", "CleanFiles() Success", "ERROR: Can't Perform CleanFiles()"},
            NV_MSG_CLEAN_FILES, true, 60000);
        Finish(!ok);
        return ok ? 1 : 0;
    }
    for (const char* folder : {"C:\\NORVANE BACKUP", "C:\\NORVANE\\IMGCACHE", "C:\\NORVANE\\DUMPS"})
        DeleteFolderContents(folder);
    for (const char* pattern : {"*.TMP", "*.CPY", "*.MAP"})
        DeleteMatchingFiles("C:\\NORVANE", pattern);
    Finish(false);
    return 1;
}

int CFormatFlash::Execute(CUpdateHost& dlg)
{
    if (IsGatewayPc(dlg.GetSystemEntry()))
        return 0;
    m_running = 1;
    const bool ok = RunQueryStep(
        dlg, {"Formatting Flash File System", nullptr, "ERROR: Can't Format Flash File System"},
        NV_MSG_FORMAT_FLASH, false, 60000);
    Finish(!ok);
    return ok ? 1 : 0;
}
