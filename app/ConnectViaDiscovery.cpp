// The first way Start tries for a system on the Internet: ask the discovery
// service where the system is, let the gateway connection manager connect
// (directly or through the relay) and log in, then hand the open connection
// to the session. Every step shows its lines in the connecting dialog; a
// failure leaves the next way (the address server) to the caller.
#include "app/NVUPDATEDlg.h"

#include "common/DottedAddress.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "protocol/StatusSink.h"
#include "remote/ConnectionGatewayMgr.h"
#include "remote/DiscoveryServiceLookup.h"
#include "remote/DiscoveryServiceSettings.h"

#include <cstdint>
#include <string>

namespace {

constexpr int kDiscoveryClientType = 3;

}  // namespace

bool CNVUPDATEDlg::ConnectViaDiscovery(CStatusSink* sink)
{
    std::string serverText;
    uint16_t serverPort = 0;
    GetDiscoveryServer(&serverText, &serverPort);
    sink->ShowStatus("Discovery Service: " + serverText + ":" + std::to_string(serverPort));

    // The server file may name a host; only a dotted address is asked.
    uint8_t server[4];
    if (!ParseDottedAddress(serverText, "", server, nullptr))
        return false;
    if (!FindSystemViaDiscovery(m_strSystemName, kDiscoveryServiceName, server, serverPort, sink)) {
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

    if (!ConnectGateway(m_strSystemName, m_strPassword, foundAddress, foundPort, relayMode, kDiscoveryClientType,
                        sink) ||
        !g_pServer || !g_pServer->GetSocket()) {
        DisposeGatewayMgr(true);
        return false;
    }
    // The session carries on with the logged-in connection as its own.
    g_pServer->GetSocket()->AttachSocket(GetGatewayMgr()->GetClient()->GetSocket());
    DisposeGatewayMgr(false);
    return true;
}
