// "nvsim link": the flags of a simulated wide-area link between two lab
// hosts (or two loopback ports), see LinkHost.h.
#pragma once

#include "sim/LinkShaper.h"

#include <cstdint>
#include <string>
#include <vector>

struct CLinkOptions {
    uint32_t listenAddress = 0;  // network order; 0: every address
    uint16_t listenPort = 0;     // 0: the system chooses
    uint32_t targetAddress = 0;  // network order
    uint16_t targetPort = 0;
    CLinkTiming timing;
    bool udp = false;            // forward datagrams on the same port number too
    double loss = 0;             // fraction of datagrams lost, each way
    uint32_t lossSeed = 1;
    std::string controlPath;
    uint32_t exitAfterMs = 0;
};

// False with *error for an unknown flag, a bad value or no --to.
bool ParseLinkArgs(const std::vector<std::string>& args, CLinkOptions* options, std::string* error);
