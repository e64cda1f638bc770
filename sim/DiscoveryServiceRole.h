// The discovery service (TCP): message records with sink number and code,
// answered on the same connection, which stays open for further requests.
//
//   18003 (string system name, string service name)
//     -> 18004: byte found (1), byte 0, string public address (dotted text),
//        16-bit public port, byte public port open, byte relay mode
//     -> 18004 with found 0 and nothing else for an unknown name
//     -> 18000 (string text) while discovery-error is switched on
//   an 18003 whose strings cannot be read -> 18000 "Malformed request"
//   any other code -> 18000 "Unsupported request (CODE)"
//
// A record with a negative payload length or one above kDiscoveryMaxPayload
// closes the connection; so does a connection idle for kDiscoveryIdleMs.
#pragma once

#include "sim/ServiceStream.h"
#include "sim/ServicesOptions.h"

#include <memory>

constexpr int32_t kDiscoveryMaxPayload = 4096;
constexpr uint32_t kDiscoveryIdleMs = 120000;

// Answers every complete record at the front of *in (which loses them) into
// *out. False when the connection must be closed.
bool ServeDiscoveryRecords(const CServicesSettings& settings, std::vector<uint8_t>* in, std::vector<uint8_t>* out,
                           CServiceLog* log);

class CDiscoveryServiceRole : public CServiceRole {
public:
    CDiscoveryServiceRole(const CServicesSettings* settings, CServiceLog* log) : m_settings(settings), m_log(log) {}
    ~CDiscoveryServiceRole() override;
    void Collect(std::vector<pollfd>* fds) override;
    void Handle(const pollfd* fds, size_t count, uint32_t now) override;
    void Tick(uint32_t now) override;

private:
    const CServicesSettings* m_settings;
    CServiceLog* m_log;
    std::vector<std::unique_ptr<CServiceStream>> m_streams;
};
