// The relay server: a client sends the 38-byte request (system name in the
// code page, zero-terminated, in bytes 0-31; a port, little-endian, in bytes 32-35;
// bytes 36-37 unused). The relay looks the name up and connects to that
// system's gateway address (always the system's gateway= address and port;
// the port in the request is only logged), answers with 32 bytes (the
// system's challenge, at most 31 bytes, zero-filled), and then pipes bytes
// both ways until either side closes; what one side sent before it closed
// still reaches the other.
//
// An unknown name, a name without its zero byte, or a gateway that cannot be
// reached within kRelayConnectMs closes the client's connection without an
// answer. Faults: silent (the request is read, nothing is ever answered),
// refuse (every connection is closed at once).
#pragma once

#include "sim/ServiceStream.h"
#include "sim/ServicesOptions.h"

#include <array>
#include <memory>

constexpr size_t kRelayRequestSize = 38;
constexpr size_t kRelayReplySize = 32;
constexpr uint32_t kRelayRequestMs = 30000;   // to send the request
constexpr uint32_t kRelayConnectMs = 10000;   // to reach the gateway
constexpr uint32_t kRelaySilentMs = 120000;   // a silenced client is let go
constexpr uint32_t kRelayIdleMs = 600000;     // a relayed session without traffic
constexpr uint32_t kRelayClosingMs = 5000;    // to pass on what is left

// False for a name without a zero byte in bytes 0-31.
bool ParseRelayRequest(const uint8_t request[kRelayRequestSize], std::string* name, uint32_t* port);
std::array<uint8_t, kRelayReplySize> RelayReply(const std::string& challenge);

class CRelayRole : public CServiceRole {
public:
    CRelayRole(const CServicesSettings* settings, CServiceLog* log);
    ~CRelayRole() override;
    // Raises the open-file limit for the sessions' sockets and pipes first.
    bool Open(uint32_t bindNetworkOrder, uint16_t port, std::string* error);
    void Collect(std::vector<pollfd>* fds) override;
    void Handle(const pollfd* fds, size_t count, uint32_t now) override;
    void Tick(uint32_t now) override;

private:
    enum class EPhase { kRequest, kSilent, kConnecting, kPiping, kClosing };
    struct CSession {
        CSession(NvSocket fd, uint32_t now) : client(fd, now), since(now) {}
        CServiceStream client;
        std::unique_ptr<CServiceStream> gateway;
        // Once the reply is out, each direction's bytes pass through a pipe.
        CStreamPipe up;    // client to gateway
        CStreamPipe down;  // gateway to client
        EPhase phase = EPhase::kRequest;
        uint32_t since;
        std::string challenge;
    };
    void OnRequest(CSession* session, uint32_t now);
    void OnConnected(CSession* session, uint32_t now);
    void Pipe(CSession* session, short clientEvents, short gatewayEvents, uint32_t now);
    // -1 when the source closed or failed, -2 when the destination failed.
    int Move(CServiceStream* from, CServiceStream* to, CStreamPipe* pipe, uint32_t now);
    static void End(CSession* session);

    const CServicesSettings* m_settings;
    CServiceLog* m_log;
    std::vector<std::unique_ptr<CSession>> m_sessions;
    std::vector<uint8_t> m_chunk;  // what a pass receives into where it cannot splice
};
