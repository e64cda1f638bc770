// Finding the programs of this computer by their program file name, e.g.
// "MONITOR.EXE" (no folder; letter case does not matter). Stopping them is
// CUpdateProc::ShutdownLocalProcess, which logs each stage in the update log.
#pragma once

#include "platform/Process.h"

#include <string>

// 1 and the id of the first process with that program file name; 0 when none
// runs or the process list cannot be read.
int FindProcessId(const std::string& programFileName, NvPid* pid);
// 1 and the id of the process's first thread; 0 when it has none listed (it
// has ended) or the thread list cannot be read.
int FindProcessThread(NvPid pid, int* threadId);
