// The millisecond tick counter and sleep, as the rest of the program sees them.
//
// Every wait in the program reads time through the current CClock: the real
// one in the program, a CFakeClock in tests. The fake clock starts wherever a
// test puts it (also just before the 32-bit wrap) and only moves when the test
// advances it or when code sleeps or waits on a socket through it, so rules
// of 5, 30 and 60 seconds are tested without waiting.
#pragma once

#include "platform/SocketHandle.h"

#include <cstdint>

class CClock {
public:
    virtual ~CClock() = default;
    // Milliseconds since an arbitrary start; wraps after about 49.7 days.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Waits until the socket is readable (wantWrite false) or writable, at
    // most ms. Returns 1 ready, 0 time is up, -1 error. A socket wait is a
    // sleep that ends early, so it belongs to the clock.
    virtual int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) = 0;
};

class CRealClock : public CClock {
public:
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;
    int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) override;
};

// A clock that moves only when told. Sleep(ms) advances it by ms at once; a
// socket wait looks at the socket for at most a short real slice (so data on
// loopback can arrive) and, when nothing came, advances by the whole wait.
class CFakeClock : public CClock {
public:
    explicit CFakeClock(uint32_t start = 0) : m_now(start) {}
    uint32_t TickCount() override { return m_now; }
    void Sleep(uint32_t ms) override { m_now += ms; }
    int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) override;
    void Set(uint32_t now) { m_now = now; }
    void Advance(uint32_t ms) { m_now += ms; }
    // Real milliseconds a socket wait may take before the fake time jumps.
    void SetRealSliceMs(uint32_t ms) { m_realSliceMs = ms; }

private:
    uint32_t m_now;
    uint32_t m_realSliceMs = 2;
};

// The process-wide clock. SetClock returns the previous one; nullptr puts the
// real clock back. The caller keeps ownership of the clock it installs.
CClock& GetClock();
CClock* SetClock(CClock* clock);

inline uint32_t GetTickCountMs() { return GetClock().TickCount(); }
inline void SleepMs(uint32_t ms) { GetClock().Sleep(ms); }

// Installs a clock for the life of a scope (tests).
class CScopedClock {
public:
    explicit CScopedClock(CClock* clock) : m_previous(SetClock(clock)) {}
    ~CScopedClock() { SetClock(m_previous); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;

private:
    CClock* m_previous;
};
