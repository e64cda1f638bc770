// Stopping a program of this computer: first the polite stop request, which
// a program ends on by itself, then, 20 s later, the forced stop. Every wait
// reads the platform clock, so tests run the 20 s rules on a fake clock.
#include "update/LocalProcess.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "update/UpdateHost.h"
#include "update/UpdateProc.h"
#include "update/WindowAliveSink.h"

#include <vector>

namespace {

constexpr uint32_t kStopWaitMs = 20000;
constexpr uint32_t kPollMs = kWindowAliveSliceMs;

// The log texts hold one "%s" for the program file name.
std::string Format(const std::string& format, const std::string& name)
{
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

// Waits until no process of that name is listed, at most kStopWaitMs on the
// clock. *pid follows the latest search, so a forced stop hits the process
// that is still there. Between searches the wait ends early when *pid ends,
// which is no change on the real clock but gives a real process time to go
// while a fake clock jumps. The window answers throughout: the wait may last
// 20 s, twice per program.
bool WaitUntilGone(const std::string& name, NvPid* pid)
{
    const uint32_t start = GetTickCountMs();
    while (ElapsedMs(start) < kStopWaitMs) {
        if (!FindProcessId(name, pid))
            return true;
        NvDispatchOneMessage();
        NvWaitForExit(*pid, kPollMs);
    }
    return false;
}

}  // namespace

int FindProcessId(const std::string& programFileName, NvPid* pid)
{
    std::vector<NvPid> pids;
    if (!NvFindProcesses(programFileName, &pids) || pids.empty())
        return 0;
    *pid = pids.front();
    return 1;
}

int FindProcessThread(NvPid pid, int* threadId)
{
    std::vector<int> threads;
    if (!NvListThreads(pid, &threads) || threads.empty())
        return 0;
    *threadId = threads.front();
    return 1;
}

int CUpdateProc::ShutdownLocalProcess(CUpdateHost& dlg, const std::string& programFileName)
{
    dlg.AddLine(Format("Shutting Down %s...", programFileName));
    NvPid pid = 0;
    if (!FindProcessId(programFileName, &pid)) {
        dlg.AddLine(Format("Cannot find process %s.", programFileName));
        return 1;
    }
    dlg.AddLine(Format("%s found, shutting down", programFileName));

    int threadId = 0;
    if (FindProcessThread(pid, &threadId)) {
        NvRequestStop(pid);
        if (WaitUntilGone(programFileName, &pid)) {
            dlg.AddLine(Format("Process %s shutdown OK", programFileName));
            return 1;
        }
    }

    dlg.AddLine("Shutdown MESSAGE Failed, Terminating Process.");
    if (!NvTerminateProcess(pid)) {
        dlg.AddLine("Open Process Failed");
        return 0;
    }
    if (!WaitUntilGone(programFileName, &pid))
        return 0;
    dlg.AddLine(Format("TerminateProcess %s shutdown OK", programFileName));
    return 1;
}
