// The discovery-service lookup as the main dialog's ConnectViaDiscovery uses
// it: at most one CDiscoveryClient exists at a time (the current client);
// OpenDiscoveryClient makes it, FindSystemViaDiscovery asks it, and
// CloseDiscoveryClient drops it. Each step reports its status lines to the
// sink, which must not be null.
#pragma once

#include "remote/DiscoveryServiceClient.h"

#include <cstdint>
#include <string>

class CStatusSink;

// The current client, or none.
CDiscoveryClient* GetDiscoveryClient();

bool OpenDiscoveryClient(const uint8_t address[4], uint16_t port, CStatusSink* sink);
bool FindSystemViaDiscovery(const std::string& systemName, const std::string& serviceName,
                            const uint8_t address[4], uint16_t port, CStatusSink* sink);
// The current client's last error, or "No Instance created".
std::string GetDiscoveryError();
void CloseDiscoveryClient();
