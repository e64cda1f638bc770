#include "platform/Clock.h"

#include "platform/SystemSockets.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

int NvPollSocket(NvSocket s, bool wantWrite, uint32_t timeoutMs)
{
    if (s < 0)
        return -1;
    pollfd entry{};
    entry.fd = s;
    entry.events = wantWrite ? POLLOUT : POLLIN;
    const int ms = static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF));
    for (;;) {
        const int r = ::poll(&entry, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;   // a signal is not a time-out; the short retry is within the bound
        if (r <= 0)
            return r;
        // An error or hang-up counts as readable: the following receive reports it.
        return 1;
    }
}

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

int CRealClock::WaitFd(NvSocket fd, bool wantWrite, uint32_t ms)
{
    return NvPollSocket(fd, wantWrite, ms);
}
