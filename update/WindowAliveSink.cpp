/*
 * Waits ms while dispatching one window message per slice, so the window stays responsive.
 */
#include "update/WindowAliveSink.h"

#include "platform/Clock.h"

void KeepWindowAliveFor(uint32_t ms)
{
    const uint32_t start = GetTickCountMs();
    for (uint32_t elapsed = 0; elapsed < ms; elapsed = ElapsedMs(start)) {
        NvDispatchOneMessage();
        // The loop condition keeps left above zero, and the final sleep stops at ms.
        const uint32_t left = ms - elapsed;
        SleepMs(left < kWindowAliveSliceMs ? left : kWindowAliveSliceMs);
    }
}
