#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

namespace {

int PollOne(int fd, bool wantWrite, int timeoutMs)
{
    if (fd < 0)
        return -1;
    pollfd entry{};
    entry.fd = fd;
    entry.events = wantWrite ? POLLOUT : POLLIN;
    for (;;) {
        const int r = ::poll(&entry, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;   // a signal is not a time-out; the short retry is within the bound
        if (r <= 0)
            return r;
        // An error or hang-up counts as readable: the following receive reports it.
        return 1;
    }
}

CRealClock g_realClock;
CClock* g_clock = &g_realClock;

}  // namespace

uint32_t CRealClock::TickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void CRealClock::Sleep(uint32_t ms)
{
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int CRealClock::WaitFd(int fd, bool wantWrite, uint32_t ms)
{
    return PollOne(fd, wantWrite, static_cast<int>(std::min<uint32_t>(ms, 0x7FFFFFFF)));
}

int CFakeClock::WaitFd(int fd, bool wantWrite, uint32_t ms)
{
    const int r = PollOne(fd, wantWrite, static_cast<int>(std::min(ms, m_realSliceMs)));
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
