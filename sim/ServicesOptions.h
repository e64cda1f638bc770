// The systems and switches of "nvsim services", the simulated Internet
// servers (discovery service, address server, relay), and its flags.
//
// A system is given as a SPEC, NAME[,key=value]...:
//   public=A.B.C.D:P   where the system is reachable from the Internet
//                      (discovery answer, address fields 4 and 5)
//   second=A.B.C.D:P   address fields 6 and 7 (default: the public pair)
//   gateway=A.B.C.D:P  where the relay connects to reach its gateway
//   relay=0|1          discovery: relay mode
//   open=0|1           discovery: public port open
//   challenge=TEXT     address field 8 and the relay's 32-byte answer
//   number=N           address field 1 (above 1000 the client drops the challenge)
// NAME may not contain a comma. It is text (UTF-8, as typed on a command
// line); the servers are asked for it in the wire's code page (Windows-1252)
// and compare it in that form on every way.
//
// Switch lines (control channel, or the flags of the same name):
//   discovery-error TEXT|off     every lookup gets 18000 with TEXT
//   address-fault none|status|wrong-name|slow [MS]|oversize|close
//   relay-fault none|silent|refuse
//   system SPEC                  adds a system or replaces the one of that name
//   reset                        every fault switch off (systems stay)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CServiceSystem {
    std::string name;
    uint32_t publicAddress = 0x0100007F;  // network order: 127.0.0.1
    uint16_t publicPort = 444;
    bool hasSecond = false;
    uint32_t secondAddress = 0;
    uint16_t secondPort = 0;
    uint32_t gatewayAddress = 0x0100007F;
    uint16_t gatewayPort = 444;
    bool relayMode = false;
    bool publicOpen = true;
    std::string challenge;
    uint32_t number = 1;
};

enum class EAddressFault { kNone, kStatus, kWrongName, kSlow, kOversize, kClose };
enum class ERelayFault { kNone, kSilent, kRefuse };

constexpr uint32_t kDefaultSlowMs = 35000;

struct CServicesSettings {
    std::vector<CServiceSystem> systems;
    std::string discoveryError;  // empty: off
    EAddressFault addressFault = EAddressFault::kNone;
    uint32_t slowMs = kDefaultSlowMs;
    ERelayFault relayFault = ERelayFault::kNone;

    // The system a request names, its name as it came on the wire (code
    // page bytes); null when no system has exactly that name.
    const CServiceSystem* FindByWireName(const std::string& wireName) const;
};

struct CServicesOptions {
    uint32_t bindNetworkOrder = 0;  // INADDR_ANY
    bool discovery = true;
    uint16_t discoveryPort = 500;
    bool address = true;
    uint16_t addressPort = 80;
    bool relay = true;
    uint16_t relayPort = 7576;
    std::string controlPath;
    std::string logPath;
    uint32_t exitAfterMs = 0;
};

// "A.B.C.D" -> address text of the dotted form written back, e.g. for field 4.
std::string DottedText(uint32_t addressNetworkOrder);
bool ParseSystemSpec(const std::string& spec, CServiceSystem* system, std::string* error);
// False with *message saying why; then nothing changes.
bool ApplyServicesControlLine(const std::string& line, CServicesSettings* settings, std::string* message);
bool ParseServicesArgs(const std::vector<std::string>& args, CServicesOptions* options, CServicesSettings* settings,
                       std::string* error);
