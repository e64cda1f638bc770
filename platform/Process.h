// Processes of this computer: finding them by program file name, asking them
// to stop, ending them, and starting a program on its own.
//
// What the update on "This Computer" needs from Windows is a search by
// program file name ignoring case, a polite stop request to the program, a
// forced termination and a detached start. On Windows these are the
// system's own: Tool Help snapshots (the program file name is the .exe's own
// name), the quit message posted to the process's first thread, TerminateProcess
// with exit code 0, and CreateProcess in a new console with no inherited
// handles. On Linux:
// - a process's program file name is the base name of its executable
//   (/proc/<pid>/exe); for a script, or a process whose executable cannot be
//   read, the name it was started under (comm, or argv[0]'s base name) counts
//   too. Ended processes that are still waiting to be reaped are not listed.
// - the polite stop request is SIGTERM (the counterpart of posting the quit
//   message to the program's thread); the forced one is SIGKILL.
// - a started program runs in a session of its own, with the given working
//   folder, standard input and output on /dev/null and no other descriptor
//   of this program; it is not this program's child, so it never has to be
//   reaped.
// Results are true for success; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using NvPid = int;

// This process's id.
NvPid NvCurrentProcessId();

// Every running process whose program file name equals name without regard
// to ASCII case, lowest id first. False when the process list cannot be read;
// no match gives true and an empty list.
bool NvFindProcesses(const std::string& programFileName, std::vector<NvPid>* pids);
// The threads of a process, the main thread first (Linux: lowest id first;
// Windows: in the order of the system's thread list). False when the
// process does not exist.
bool NvListThreads(NvPid pid, std::vector<int>* threadIds);
// Whether the process exists and has not ended.
bool NvProcessRunning(NvPid pid);

// Asks the process to end (SIGTERM; Windows: the quit message to its first
// thread).
bool NvRequestStop(NvPid pid);
// Ends the process at once (SIGKILL; Windows: TerminateProcess, exit code 0).
bool NvTerminateProcess(NvPid pid);
// Waits until the process has ended, polling through the program's clock,
// for at most ms on that clock and never longer than ms of real time. True
// when it has ended.
bool NvWaitForExit(NvPid pid, uint32_t ms);

// Starts program (a Windows-style path, see platform/WinPath.h) with args
// after its own name, in workFolder ("" for the current folder). False when
// the program or the folder is missing or the program cannot be executed;
// *pid (may be null) gets the new process's id.
bool NvStartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workFolder, NvPid* pid);
