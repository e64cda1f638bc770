// The two routes to a system on the Internet, usable again once the session
// has lost its connection (the system rebooted, the relay dropped it):
//
// - the discovery service's way: ask the service where the system is, let
//   the gateway connection manager connect (directly or through the relay)
//   and log in, and hand the open connection to the session;
// - the address server's way: CNVServer::ConnectRemote with the same name.
//
// A reconnection repeats the route that worked at Start, with the same name
// and password (kept in memory only) and without status lines.
#pragma once

#include "protocol/NVServer.h"

#include <cstdint>
#include <string>

class CStatusSink;

// The discovery service's way with the service at serviceAddress:servicePort;
// status lines go to sink (null: none). True when the session holds a
// logged-in connection.
bool ConnectSessionViaDiscovery(CNVServer& server, const std::string& systemName, const std::string& password,
                                const uint8_t serviceAddress[4], uint16_t servicePort, CStatusSink* sink);

class CDiscoveryReconnect : public CReconnectWay {
public:
    CDiscoveryReconnect(const std::string& systemName, const std::string& password, const uint8_t serviceAddress[4],
                        uint16_t servicePort);
    bool Reconnect(CNVServer& server, CStatusSink* sink) override;

private:
    std::string m_systemName;
    std::string m_password;
    uint8_t m_serviceAddress[4];
    uint16_t m_servicePort;
};

class CAddressServerReconnect : public CReconnectWay {
public:
    CAddressServerReconnect(const std::string& systemName, const std::string& password, int clientType)
        : m_systemName(systemName), m_password(password), m_clientType(clientType)
    {
    }
    bool Reconnect(CNVServer& server, CStatusSink* sink) override;

private:
    std::string m_systemName;
    std::string m_password;
    int m_clientType;
};
