// The discovery side of a simulated system: answers the 8-byte request
// (integers 1, 0) on its UDP ports with the 40-byte reply (kind 2, address,
// gateway port, type, subtype, name of at most 27 characters plus a zero).
//
// BuildDiscoveryAnswer holds every decision (which request is answered, with
// which bytes, under which fault switch) so that it is tested without sockets;
// CDiscoveryRole only moves datagrams.
#pragma once

#include "common/DiscoveryWire.h"
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Longest name a reply carries (its field also holds the ending zero).
constexpr size_t kDiscoveryNameMax = kDiscoveryNameField - 1;

struct CDiscoverySettings {
    std::string name = "NVSIM";
    uint8_t type = 6;
    uint8_t subtype = 8;
    // Announced in the reply; 0 = the address the request arrived on.
    uint32_t addressNetworkOrder = 0;
    // Faults.
    bool silent = false;
    // Nonzero: answer with a datagram of this many bytes instead of 40.
    uint32_t badLength = 0;
    // Nonzero: answer only requests that arrived on this UDP port.
    uint16_t onlyPort = 0;
};

// The 40-byte reply image. A name longer than 27 characters is cut there.
std::vector<uint8_t> EncodeDiscoveryReply(const std::string& name, uint32_t addressNetworkOrder,
                                          uint16_t gatewayPort, uint8_t type, uint8_t subtype);

// The address this host uses towards peer (network order), found without
// sending anything; 0 when there is no route.
uint32_t LocalAddressTowards(const sockaddr_in& peer);

// What to send back for one received datagram; empty means no answer.
std::vector<uint8_t> BuildDiscoveryAnswer(const CDiscoverySettings& settings, const uint8_t* data,
                                          size_t size, uint16_t arrivedOnPort,
                                          uint32_t localAddressNetworkOrder, uint16_t gatewayPort);

class CDiscoveryRole {
public:
    explicit CDiscoveryRole(CDiscoverySettings* settings) : m_settings(settings) {}
    ~CDiscoveryRole();
    CDiscoveryRole(const CDiscoveryRole&) = delete;
    CDiscoveryRole& operator=(const CDiscoveryRole&) = delete;

    // Binds one UDP socket per port on INADDR_ANY (port 0: the system picks
    // one). False when a socket cannot be made; *error says why.
    bool Open(const std::vector<uint16_t>& ports, std::string* error);
    const std::vector<NvSocket>& Sockets() const { return m_sockets; }
    // The port each socket is bound to, in the order of Sockets().
    const std::vector<uint16_t>& BoundPorts() const { return m_ports; }
    // Reads every waiting datagram of socket index i and answers them (only
    // reads them when answer is false).
    void HandleReadable(size_t index, uint16_t gatewayPort, bool answer = true);

private:
    CDiscoverySettings* m_settings;
    std::vector<NvSocket> m_sockets;
    std::vector<uint16_t> m_ports;
};
