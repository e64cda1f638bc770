// Keeping the update window alive while a step waits. Windows marks a window
// that has not read its messages for five seconds as not responding (and
// offers to end the program); GNOME does the same. So every wait of a step
// dispatches a waiting window message at least every kWindowAliveSliceMs.
//
// CWindowAliveSink is the status sink for connection code and queries that
// run inside an update step: every time one of its waits asks whether to go
// on, one waiting window message is dispatched, so the update window repaints
// and takes clicks meanwhile. Made with a start and a limit it asks the
// attempt to stop once the limit has passed; otherwise never (the step is not
// told of Cancel; the dialog closes once the step returns). Its status lines
// are dropped.
#pragma once

#include "common/Elapsed.h"
#include "protocol/StatusSink.h"
#include "ui/Dialog.h"

#include <cstdint>

// The longest stretch a step's wait goes without looking at the window.
constexpr uint32_t kWindowAliveSliceMs = 50;

// A pause of ms on the program's clock that dispatches waiting window
// messages throughout, instead of a sleep that freezes the window.
void KeepWindowAliveFor(uint32_t ms);

class CWindowAliveSink : public CStatusSink {
public:
    CWindowAliveSink() = default;
    CWindowAliveSink(uint32_t start, uint32_t limitMs) : m_start(start), m_limitMs(limitMs), m_limited(true) {}

    bool CanContinue() override
    {
        NvDispatchOneMessage();
        return !m_limited || ElapsedMs(m_start) < m_limitMs;
    }

private:
    uint32_t m_start = 0;
    uint32_t m_limitMs = 0;
    bool m_limited = false;
};
