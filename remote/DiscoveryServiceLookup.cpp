/*
 * Keeps one current discovery client in a file-local pointer and wraps its connect and lookup in
 * status lines for the sink. OpenDiscoveryClient creates the client only when none is current,
 * FindSystemViaDiscovery builds on it, and CloseDiscoveryClient deletes it. A failed open leaves
 * the client in place, so GetDiscoveryError can still read its reason.
 */
#include "remote/DiscoveryServiceLookup.h"

#include "protocol/StatusSink.h"

#include <cstdio>

namespace {

CDiscoveryClient* g_pDiscoveryClient = nullptr;

}  // namespace

CDiscoveryClient* GetDiscoveryClient()
{
    return g_pDiscoveryClient;
}

bool OpenDiscoveryClient(const uint8_t address[4], uint16_t port, CStatusSink* sink)
{
    // With a client already current, no new connect is made and "Connected." is reported at once.
    if (!g_pDiscoveryClient) {
        sink->ShowStatus("Connecting to Discovery Service...");
        g_pDiscoveryClient = new CDiscoveryClient(address, port, sink);
        if (!g_pDiscoveryClient->IsConnected()) {
            sink->ShowStatus("ERROR: " + GetDiscoveryError());
            return false;
        }
    }
    sink->ShowStatus("Connected.");
    return true;
}

bool FindSystemViaDiscovery(const std::string& systemName, const std::string& serviceName,
                            const uint8_t address[4], uint16_t port, CStatusSink* sink)
{
    if (!OpenDiscoveryClient(address, port, sink))
        return false;
    sink->ShowStatus("Sending GATEWAY remote connection request...");
    if (!g_pDiscoveryClient->FindGateway(systemName, serviceName)) {
        sink->ShowStatus("ERROR: " + GetDiscoveryError());
        return false;
    }
    sink->ShowStatus("Remote connection authorized.");
    char found[64];
    std::snprintf(found, sizeof found, ":%d.", g_pDiscoveryClient->GetFoundPort());
    sink->ShowStatus("Found system at " + g_pDiscoveryClient->GetFoundAddress() + found);
    if (!g_pDiscoveryClient->IsPublicPortOpen())
        sink->ShowStatus("Public port closed.");
    if (g_pDiscoveryClient->IsRelayMode())
        sink->ShowStatus("Relay mode is ON.");
    return true;
}

std::string GetDiscoveryError()
{
    return g_pDiscoveryClient ? g_pDiscoveryClient->GetLastError() : std::string("No Instance created");
}

void CloseDiscoveryClient()
{
    // Deleting null does nothing, so this may be called when no client exists.
    delete g_pDiscoveryClient;
    g_pDiscoveryClient = nullptr;
}
