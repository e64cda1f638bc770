// A status sink for connection code that runs inside an update step: every
// time one of its waits asks whether to go on, one waiting window message is
// dispatched, so the update window repaints and takes clicks meanwhile. Made
// with a start and a limit it asks the attempt to stop once the limit has
// passed; otherwise never (the step is not told of Cancel; the dialog closes
// once the step returns). Its status lines are dropped.
#pragma once

#include "common/Elapsed.h"
#include "protocol/StatusSink.h"
#include "ui/Dialog.h"

#include <cstdint>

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
