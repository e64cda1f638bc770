// A program run as this program's child, talking through pipes: what the
// command line needs to run one update per process side by side.
//
// The child gets a pipe as its standard input (the given text is written to
// it, then it is closed) and one pipe for its standard output and standard
// error together. It runs in a process group of its own, so a Ctrl-C at the
// terminal reaches only this program, which passes it on once (Interrupt).
// On Linux the stop request is SIGINT; on Windows a CTRL_BREAK_EVENT to the
// child's group. The destructor closes the pipes and, if the child still
// runs, ends it by force and waits for it: no child outlives its owner.
#pragma once

#include "platform/Process.h"

#include <cstdint>
#include <string>
#include <vector>

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts program (a host path, e.g. NvGetProgramPath's) with args after
    // its own name, in this program's current folder and environment, plus
    // the variables in environment ("NAME=value"). False when it cannot be
    // started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::string& input);

    // Appends what the child has written since the last call, waiting at
    // most waitMs for something to arrive. False once its output has ended
    // (the child closed it or ended) and nothing more was read.
    bool ReadOutput(std::string* out, uint32_t waitMs);

    // Whether the child has ended; then *exitCode is its exit status, or 128
    // plus the signal that ended it. The child is reaped then.
    bool HasEnded(int* exitCode);

    // Asks the child to stop as Ctrl-C would.
    bool Interrupt();

    NvPid Pid() const { return m_pid; }

private:
    NvPid m_pid = 0;
    bool m_ended = false;
    int m_exitCode = 0;
    intptr_t m_output = -1;    // the read end: a descriptor, or a HANDLE on Windows
    [[maybe_unused]] intptr_t m_process = -1;   // Windows only: the process HANDLE
};
