// The relay server on the service host: it forwards a TCP connection to a
// system that cannot be reached at its public address.
//
// The client sends one 38-byte request (the system name, at most 31 bytes of
// it, and the port to reach on the system) and gets 32 bytes back, the
// challenge text; from then on the same connection carries the gateway
// protocol. Also here: the blocking connect to the service host and the
// one-call send that the address server lookup shares.
#pragma once

#include "platform/Socket.h"

#include <cstdint>
#include <string>

class CStatusSink;

constexpr int kRelayRequestSize = 38;
constexpr int kRelayReplySize = 32;
constexpr uint32_t kRelayGatewayPort = 443;
constexpr uint32_t kRelayReplyLimitMs = 10000;
// How long the address server and relay connects wait for the service host.
constexpr uint32_t kServiceConnectLimitMs = 21000;

// The service host's port for the relay server (a setting; 7576).
uint16_t RelayServerPort();

// A connected blocking TCP socket to the service host (its name resolved now,
// its first address), or kNoSocket. A host that does not answer is given up
// after kServiceConnectLimitMs, not after the operating system's minutes;
// sink (may be null) is asked meanwhile, as ConnectWithin does.
NvSocket ConnectServiceHost(uint16_t port, CStatusSink* sink);

// One send call with the whole text; true only when every byte went.
bool SendText(NvSocket s, const std::string& text);

// The name goes in the wire's code page, one byte a character, so the cut
// after 31 bytes never splits a character.
void BuildRelayRequest(const std::string& systemName, uint32_t port, uint8_t request[kRelayRequestSize]);
// The challenge in a relay reply: text up to the first zero byte, never
// beyond byte 30.
std::string RelayChallenge(const uint8_t reply[kRelayReplySize]);

// Waits up to 10 s for the 32-byte reply on a connected socket. True with
// *challenge set; the socket is left to the caller either way.
bool AwaitRelayReply(NvSocket s, CStatusSink* sink, std::string* challenge);

// A socket relayed to the system, ready for the gateway protocol, with
// *challenge set from the reply; kNoSocket on failure (reported to sink).
NvSocket ConnectViaRelay(CStatusSink* sink, const std::string& systemName, std::string* challenge);
