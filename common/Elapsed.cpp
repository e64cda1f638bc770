/*
 * Measures milliseconds since a tick, routing every difference through ElapsedMsBetween for the
 * counter's wrap.
 */
#include "common/Elapsed.h"

#include "platform/Clock.h"

uint32_t ElapsedMsBetween(uint32_t start, uint32_t now)
{
    if (now < start) {
        return (0xFFFFFFFFu - start) + now;
    }
    return now - start;
}

uint32_t ElapsedMs(uint32_t start)
{
    return ElapsedMsBetween(start, GetTickCountMs());
}
