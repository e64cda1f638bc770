// A TCP connect that gives up after a limit of its own. A blocking connect
// to a host that never answers lasts as long as the operating system keeps
// resending (about two minutes on Linux), with the window frozen; this one
// runs non-blocking and waits through the clock, so tests pass the time on a
// fake clock.
#pragma once

#include "platform/Inet.h"
#include "platform/Socket.h"

#include <cstdint>

class CStatusSink;

// Connects s to `to` within limitMs. 0 when connected (s is then
// non-blocking), otherwise the Winsock error: the connect's own, or 10060
// when the limit passed or sink (may be null), asked while the connect is
// still under way, said to stop. The caller closes s on failure.
int ConnectWithin(NvSocket s, const sockaddr_in& to, uint32_t limitMs, CStatusSink* sink);
