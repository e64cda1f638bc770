// CDiscoveryClient: one conversation with the discovery service over TCP.
//
// The constructor connects (blocking, with the client's own time limit);
// FindGateway sends the lookup (18003: system name, service name) and waits
// for its answer: 18004 with where the system's gateway is, or 18000 with
// the service's own error text. Every failure leaves a readable reason in
// GetLastError. The wait ends when the service has sent nothing for 60 s.
#pragma once

#include "remote/SocketNV.h"

#include <cstdint>
#include <memory>
#include <string>

class CNVMSG;
class CStatusSink;

constexpr int16_t kDiscoveryAnswerCode = 18004;
constexpr int16_t kDiscoveryErrorCode = 18000;
constexpr const char* kDiscoveryServiceName = "Norvane Service";

// What an 18004 answer says about a found system.
struct CDiscoveryAnswer {
    std::string address;        // dotted text, as the service sent it
    uint16_t port = 65535;
    bool publicPortOpen = false;
    bool relayMode = false;
};

// Reads one answer of the service. True when it names a found system
// (*answer filled); otherwise *error gets the reason to show. A record that
// ends before its fields do is an unrecognized response.
bool ReadDiscoveryAnswer(CNVMSG& record, CDiscoveryAnswer* answer, std::string* error);

class CDiscoveryClient {
public:
    static constexpr uint32_t kIdleTimeoutMs = 60000;
    // How long one look for answer bytes may wait; the wait ends as soon as
    // bytes arrive, so it only spares the processor.
    static constexpr uint32_t kPollMs = 100;

    // sink (may be null, not owned, must outlive the client) is asked by the
    // connect and the wait for the answer; one that says stop ends them as
    // their time-outs would.
    CDiscoveryClient(const uint8_t address[4], uint16_t port, CStatusSink* sink = nullptr);
    ~CDiscoveryClient();
    CDiscoveryClient(const CDiscoveryClient&) = delete;
    CDiscoveryClient& operator=(const CDiscoveryClient&) = delete;

    bool FindGateway(const std::string& systemName, const std::string& serviceName);

    bool IsConnected() const { return m_connected; }
    const std::string& GetLastError() const { return m_lastError; }
    const std::string& GetFoundAddress() const { return m_found.address; }
    uint16_t GetFoundPort() const { return m_found.port; }
    bool IsPublicPortOpen() const { return m_found.publicPortOpen; }
    bool IsRelayMode() const { return m_found.relayMode; }

private:
    bool m_connected = false;
    std::string m_lastError;
    CStatusSink* m_sink;
    std::unique_ptr<CSocketNV> m_client;
    CDiscoveryAnswer m_found;
};
