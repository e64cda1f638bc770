// The first way Start tries for a system on the Internet: ask the discovery
// service where the system is, let the gateway connection manager connect
// (directly or through the relay) and log in, then hand the open connection
// to the session. Every step shows its lines in the connecting dialog; a
// failure leaves the next way (the address server) to the caller. The
// session remembers the route, so that it can be reached again the same way
// after the system rebooted.
#include "app/NVUPDATEDlg.h"

#include "common/DottedAddress.h"
#include "protocol/NVServer.h"
#include "protocol/StatusSink.h"
#include "remote/DiscoveryServiceSettings.h"
#include "remote/InternetReconnect.h"

#include <cstdint>
#include <memory>
#include <string>

bool CNVUPDATEDlg::ConnectViaDiscovery(CStatusSink* sink)
{
    std::string serverText;
    uint16_t serverPort = 0;
    GetDiscoveryServer(&serverText, &serverPort, {}, sink);
    sink->ShowStatus("Discovery Service: " + serverText + ":" + std::to_string(serverPort));

    // The server file may name a host; only a dotted address is asked.
    uint8_t server[4];
    if (!ParseDottedAddress(serverText, "", server, nullptr))
        return false;
    if (!g_pServer ||
        !ConnectSessionViaDiscovery(*g_pServer, m_strSystemName, m_strPassword, server, serverPort, sink))
        return false;
    g_pServer->SetReconnectWay(
        std::make_unique<CDiscoveryReconnect>(m_strSystemName, m_strPassword, server, serverPort));
    return true;
}
