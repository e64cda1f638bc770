#pragma once
// What the simulator's and the services' poll loops share: the termination
// signals reach them only inside the wait, and an optional run time ends them.
#include <cstdint>
#include <signal.h>
#include <poll.h>
#include <vector>

// Blocks SIGTERM and SIGINT for its lifetime except inside Wait, so a
// termination signal can never slip in between the stop check and the wait.
class CStopSignalGate {
public:
    CStopSignalGate();
    ~CStopSignalGate();
    CStopSignalGate(const CStopSignalGate&) = delete;
    CStopSignalGate& operator=(const CStopSignalGate&) = delete;

    // ppoll for at most waitMs: the number of ready entries, 0 also when a
    // signal ended the wait, -1 when polling failed.
    int Wait(std::vector<pollfd>* fds, uint32_t waitMs) const;

private:
    sigset_t m_original;
    sigset_t m_waitMask;
};

// The optional run time of a loop (0: none), counted from its construction.
class CExitAfter {
public:
    explicit CExitAfter(uint32_t exitAfterMs);
    bool Reached(uint32_t now) const;
    // waitMs, shortened so that the wait ends when the run time does.
    uint32_t Clip(uint32_t waitMs, uint32_t now) const;

private:
    uint32_t m_start;
    uint32_t m_limitMs;
};
