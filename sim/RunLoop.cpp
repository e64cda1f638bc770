/*
 * CStopSignalGate blocks SIGTERM and SIGINT from construction to destruction, and Wait unblocks
 * them only for the duration of ppoll, so they are delivered only while the loop waits. CExitAfter
 * counts ticks from its construction and shortens each wait so a loop wakes when its run time
 * ends.
 */
#include "sim/RunLoop.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

CStopSignalGate::CStopSignalGate()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // m_original holds the mask from before the block, for the destructor and as the base of the
    // wait mask.
    sigprocmask(SIG_BLOCK, &blocked, &m_original);
    m_waitMask = m_original;
    sigdelset(&m_waitMask, SIGTERM);
    sigdelset(&m_waitMask, SIGINT);
}

CStopSignalGate::~CStopSignalGate()
{
    sigprocmask(SIG_SETMASK, &m_original, nullptr);
}

int CStopSignalGate::Wait(std::vector<pollfd>* fds, uint32_t waitMs) const
{
    const timespec timeout{static_cast<time_t>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000000L};
    const int ready = ::ppoll(fds->data(), fds->size(), &timeout, &m_waitMask);
    // EINTR means a signal arrived during the wait; 0 lets the caller recheck its stop condition.
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready;
}

CExitAfter::CExitAfter(uint32_t exitAfterMs) : m_start(GetTickCountMs()), m_limitMs(exitAfterMs) {}

bool CExitAfter::Reached(uint32_t now) const
{
    // With start 1000 and a limit of 5000, now 6000 is reached; a limit of 0 is never reached.
    return m_limitMs != 0 && now - m_start >= m_limitMs;
}

uint32_t CExitAfter::Clip(uint32_t waitMs, uint32_t now) const
{
    if (m_limitMs == 0)
        return waitMs;
    // At 4700 ms elapsed of 5000, a wait of 1000 is cut to 300.
    return std::min(waitMs, m_limitMs - (now - m_start));
}
