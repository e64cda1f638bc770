// A TCP connect that gives up after a limit of its own. A blocking connect
// to a host that never answers lasts as long as the operating system keeps
// resending (about two minutes on Linux), with the window frozen; this one
// runs non-blocking and waits through the clock, so tests pass the time on a
// fake clock.
#pragma once

#include "platform/Inet.h"
#include "platform/Socket.h"

#include <cstdint>
#include <string>

class CStatusSink;

// Connects s to `to` within limitMs. 0 when connected (s is then
// non-blocking), otherwise the Winsock error: the connect's own, or 10060
// when the limit passed or sink (may be null), asked while the connect is
// still under way, said to stop. The caller closes s on failure.
int ConnectWithin(NvSocket s, const sockaddr_in& to, uint32_t limitMs, CStatusSink* sink);

// A host-name lookup of the service or discovery host is bounded as a
// connect to the service host is: a name server that does not answer must
// not hold the window longer than an address that does not answer.
constexpr uint32_t kHostLookupLimitMs = 21000;

// Looks host up (NvResolveIPv4) on a thread of its own within limitMs,
// asking sink (may be null) between looks whether to go on, as
// ConnectWithin does; a sink that shows a window keeps it alive there.
// False with the Winsock error set, 11002 when no answer came in time.
bool ResolveWithin(const std::string& host, uint32_t* addressNetworkOrder, uint32_t limitMs, CStatusSink* sink);
