#pragma once
// For the checks that the lab tests start inside a lab namespace: what the
// lab test handed over in the environment, and a clock that skips the waits
// in which nothing arrives.
#include "platform/Clock.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// The variable's value, "" when it is not set.
inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Real time that the test may move ahead, and a socket wait that would time
// out looks at the socket for 2 ms and then jumps: an acknowledgement is
// waited for in real time only as long as it takes to arrive (a block whose
// acknowledgement was lost is sent again after a quarter of a second instead
// of 2.5 s), while sleeps (the brick's reboot) take their real time.
class CAcceleratedClock : public CClock {
public:
    uint32_t TickCount() override { return m_real.TickCount() + m_ahead; }
    void Sleep(uint32_t ms) override { m_real.Sleep(ms); }
    int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) override
    {
        const uint32_t slice = ms < 2 ? ms : 2;
        const int r = m_real.WaitFd(fd, wantWrite, slice);
        if (r == 0)
            m_ahead += ms - slice;
        return r;
    }
    void Advance(uint32_t ms) { m_ahead += ms; }

private:
    CRealClock m_real;
    uint32_t m_ahead = 0;
};
