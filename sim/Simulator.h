// One simulated system: its discovery and gateway roles and the control
// channel, driven by a single poll() loop; with --brick also a brick's
// configuration and loader ports. Roles are optional so that later roles
// (Internet services) join the same loop.
#pragma once

#include "sim/BrickFlash.h"
#include "sim/BrickRole.h"
#include "sim/ControlChannel.h"
#include "sim/DiscoveryRole.h"
#include "sim/GatewayRole.h"
#include "sim/SimControl.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct CSimOptions {
    std::vector<uint16_t> discoveryPorts{444, 1444};  // empty: no discovery role
    bool gateway = true;
    uint32_t gatewayBindNetworkOrder = 0;  // INADDR_ANY
    uint16_t gatewayPort = 0;
    std::string controlPath;
    std::string rootPath;  // the system's installation folder; empty: a temporary one
    std::string logPath;
    uint32_t exitAfterMs = 0;  // 0: run until SIGTERM
    // The brick role takes the discovery ports (answering the configuration
    // query there as well as the discovery) and adds the loader ports.
    bool brick = false;
    uint16_t brickPort = 2000;     // the loader port; 0: the system picks one
    std::string flashPath;         // empty: a temporary file
    std::string flashInitialPath;  // copied to the start of the flash
};

// The system type and subtype a brick announces unless --type/--subtype say
// otherwise: "Sidecar - HVAC".
constexpr uint8_t kBrickDefaultType = 2;
constexpr uint8_t kBrickDefaultSubtype = 4;

class CSimulator {
public:
    explicit CSimulator(CSimSettings* settings) : m_settings(settings) {}

    // Opens the file store and every role; prints GATEWAY_PORT=,
    // DISCOVERY_PORT= (and for a brick BRICK_PORT=, BRICK_REPLY_PORT=,
    // FLASH_FILE=) and READY lines to out once all of them listen.
    bool Open(const CSimOptions& options, std::FILE* out, std::string* error);
    // Runs until *stop becomes nonzero or exitAfterMs passed. Returns the
    // process exit code.
    int Run(const volatile std::sig_atomic_t* stop, uint32_t exitAfterMs);

private:
    void HandleControl(int fd);

    CSimSettings* m_settings;
    CRecordLog m_log;
    std::unique_ptr<CDiscoveryRole> m_discovery;
    CBrickFlash m_flash;
    std::unique_ptr<CBrickRole> m_brick;
    std::unique_ptr<CGatewayRole> m_gateway;
    std::unique_ptr<CControlChannel> m_control;
};
