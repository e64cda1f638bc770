// "nvsim probe": sends the discovery request once and prints every datagram
// that comes back within the wait, one line each:
//   REPLY from=A.B.C.D:P name=NAME address=A.B.C.D port=N type=N subtype=N
//   DATAGRAM from=A.B.C.D:P length=N        (anything that is not a reply)
// Outside the lab only loopback targets are allowed (the socket layer refuses
// the rest), so a probe can never reach the host's real network.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CProbeOptions {
    uint32_t targetNetworkOrder = 0xFFFFFFFFu;  // 255.255.255.255
    std::vector<uint16_t> ports{1444};
    uint32_t waitMs = 1500;
};

// One output line for a received datagram of size bytes; data must hold at
// least the first min(size, 40) of them.
std::string DescribeDatagram(const uint8_t* data, size_t size, uint32_t fromNetworkOrder, uint16_t fromPort);

// Returns the process exit code: 0 when at least one reply came, 1 when none
// did, 2 when the request could not be sent.
int RunProbe(const CProbeOptions& options, std::FILE* out, std::FILE* err);
