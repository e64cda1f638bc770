/*
 * Keeps the process-wide clock, which stays real until SetClock swaps it, and the fake clock's
 * socket wait.
 */
#include "platform/Clock.h"

#include "platform/SystemSockets.h"

#include <algorithm>

namespace {

CRealClock g_realClock;
CClock* g_clock = &g_realClock;

}  // namespace

int CFakeClock::WaitFd(NvSocket fd, bool wantWrite, uint32_t ms)
{
    const int r = NvPollSocket(fd, wantWrite, std::min(ms, m_realSliceMs));
    // Only a timeout moves fake time, and it moves by the full wait, not by the shorter real slice
    // that was polled.
    if (r == 0)
        m_now += ms;
    return r;
}

CClock& GetClock()
{
    return *g_clock;
}

CClock* SetClock(CClock* clock)
{
    CClock* previous = g_clock;
    g_clock = clock ? clock : &g_realClock;
    return previous == &g_realClock ? nullptr : previous;
}
