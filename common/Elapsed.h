// Milliseconds since a tick count, across the wrap of the 32-bit counter.
// Every wait in the program measures its time with this.
#pragma once

#include <cstdint>

// now - start; when the counter wrapped in between (now < start) the result
// is (0xFFFFFFFF - start) + now, one short of the true distance, as the
// system's own arithmetic has always counted it.
uint32_t ElapsedMsBetween(uint32_t start, uint32_t now);

// Elapsed time from start to the current tick count of the platform clock.
uint32_t ElapsedMs(uint32_t start);
