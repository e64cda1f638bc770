#include "platform/Clock.h"

#include "platform/SystemSockets.h"
#include "platform/win32/Text.h"

int NvPollSocket(NvSocket s, bool wantWrite, uint32_t timeoutMs)
{
    if (s == kNoSocket)
        return -1;
    NvStartSockets();
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(s), &wanted);
    FD_SET(static_cast<SOCKET>(s), &failed);
    timeval limit{};
    limit.tv_sec = static_cast<long>(timeoutMs / 1000);
    limit.tv_usec = static_cast<long>(timeoutMs % 1000) * 1000;
    // A connect that failed shows in the exception set only, not as
    // writable: it counts as ready, and the next call reports the error.
    const int r = ::select(0, wantWrite ? nullptr : &wanted, wantWrite ? &wanted : nullptr, &failed, &limit);
    if (r == SOCKET_ERROR)
        return -1;
    return r > 0 ? 1 : 0;
}

uint32_t CRealClock::TickCount()
{
    // The performance counter, not GetTickCount64: that one moves in steps of
    // about 16 ms, so a 20 ms wait could end after 16. The program's ticks
    // are the low 32 bits of the milliseconds, wrapping after 49.7 days as
    // GetTickCount does.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const LONGLONG seconds = now.QuadPart / frequency;
    const LONGLONG rest = now.QuadPart % frequency;
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 1000u + static_cast<uint64_t>(rest * 1000 / frequency));
}

void CRealClock::Sleep(uint32_t ms)
{
    ::Sleep(ms);
}

int CRealClock::WaitFd(NvSocket fd, bool wantWrite, uint32_t ms)
{
    return NvPollSocket(fd, wantWrite, ms);
}
