#include "remote/InternetReconnect.h"

#include "protocol/NVSocket.h"
#include "protocol/StatusSink.h"
#include "remote/ConnectionGatewayMgr.h"
#include "remote/DiscoveryServiceClient.h"
#include "remote/DiscoveryServiceLookup.h"
#include "remote/SocketNV.h"

#include <cstring>

namespace {

constexpr int kDiscoveryClientType = 3;

}  // namespace

bool ConnectSessionViaDiscovery(CNVServer& server, const std::string& systemName, const std::string& password,
                                const uint8_t serviceAddress[4], uint16_t servicePort, CStatusSink* sink)
{
    // The lookup reports every step and needs someone to report to.
    CStatusSink quiet;
    CStatusSink* lines = sink ? sink : &quiet;
    if (!FindSystemViaDiscovery(systemName, kDiscoveryServiceName, serviceAddress, servicePort, lines)) {
        CloseDiscoveryClient();
        return false;
    }

    std::string foundAddress;
    uint16_t foundPort = 65535;
    bool relayMode = false;
    if (const CDiscoveryClient* client = GetDiscoveryClient()) {
        foundAddress = client->GetFoundAddress();
        foundPort = client->GetFoundPort();
        relayMode = client->IsRelayMode();
    }
    CloseDiscoveryClient();

    if (!ConnectGateway(systemName, password, foundAddress, foundPort, relayMode, kDiscoveryClientType, sink) ||
        !server.GetSocket()) {
        DisposeGatewayMgr(true);
        return false;
    }
    // The session carries on with the logged-in connection as its own; the
    // sinks hear of it at the next general poll, as after any login. What the
    // gateway sent behind the version answer may already sit in the client's
    // input, and goes along.
    const CSocketNV* client = GetGatewayMgr()->GetClient();
    if (!server.GetSocket()->AttachSocket(client->GetSocket(), client->GetInput(), client->GetInputLength())) {
        DisposeGatewayMgr(true);
        return false;
    }
    server.MarkStateChanged();
    DisposeGatewayMgr(false);
    return true;
}

CDiscoveryReconnect::CDiscoveryReconnect(const std::string& systemName, const std::string& password,
                                         const uint8_t serviceAddress[4], uint16_t servicePort)
    : m_systemName(systemName), m_password(password), m_servicePort(servicePort)
{
    std::memcpy(m_serviceAddress, serviceAddress, sizeof m_serviceAddress);
}

bool CDiscoveryReconnect::Reconnect(CNVServer& server, CStatusSink* sink)
{
    return ConnectSessionViaDiscovery(server, m_systemName, m_password, m_serviceAddress, m_servicePort, sink);
}

bool CAddressServerReconnect::Reconnect(CNVServer& server, CStatusSink* sink)
{
    return server.ConnectRemote(m_systemName, m_password, sink, m_clientType);
}
