// "nvsim services": the Internet servers the utility talks to (discovery
// service, address server, relay) in one process, driven by one poll()
// loop together with the control channel, whose lines change the switches
// of ServicesOptions.h while the servers run.
#pragma once

#include "sim/ControlChannel.h"
#include "sim/ServiceStream.h"
#include "sim/ServicesOptions.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CServicesHost {
public:
    explicit CServicesHost(CServicesSettings* settings) : m_settings(settings) {}

    // Opens every role that is switched on and prints DISCOVERY_SERVICE_PORT=,
    // ADDRESS_SERVER_PORT=, RELAY_PORT= for them and then READY.
    bool Open(const CServicesOptions& options, std::FILE* out, std::string* error);
    // Runs until *stop becomes nonzero or exitAfterMs passed (0: no limit).
    int Run(const volatile std::sig_atomic_t* stop, uint32_t exitAfterMs);

private:
    void HandleControl(int fd);

    CServicesSettings* m_settings;
    CServiceLog m_log;
    std::vector<std::unique_ptr<CServiceRole>> m_roles;
    std::unique_ptr<CControlChannel> m_control;
};
