/*
 * Opens a TCP connection to the service host within a time limit and uses it to ask the relay to
 * forward it to a named system. ConnectViaRelay chains the steps: ConnectServiceHost on the relay
 * port taken from settings, one send of the request from BuildRelayRequest, then AwaitRelayReply,
 * which polls the pending byte count until the 32-byte reply is there and turns it into text with
 * RelayChallenge. Each failed step closes the socket and reports a line to the sink, and success
 * returns the socket still open for the gateway protocol.
 */
#include "remote/RelayServer.h"

#include "common/CodePage.h"
#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Settings.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"
#include "remote/ConnectWithin.h"

#include <algorithm>
#include <cstring>

namespace {

// Pause between polls in AwaitRelayReply, so the 10000 ms wait makes at most about 400 passes
// (10000 / 25).
constexpr uint32_t kPassSleepMs = 25;
constexpr size_t kNameRoom = 31;  // at least one zero byte follows the name

void Report(CStatusSink* sink, const std::string& line)
{
    if (sink)
        sink->ShowStatus(line);
}

}  // namespace

uint16_t RelayServerPort()
{
    // The setting is read as unsigned and cut to 16 bits, so a stored value above 65535 wraps.
    return static_cast<uint16_t>(NvGetSettingUInt("Servers", "RelayPort"));
}

NvSocket ConnectServiceHost(uint16_t port, CStatusSink* sink)
{
    uint32_t address = 0;
    // A lookup that does not finish within kHostLookupLimitMs gives kNoSocket before any socket is
    // created.
    if (!ResolveWithin(NvGetSetting("Servers", "ServiceHost"), &address, kHostLookupLimitMs, sink))
        return kNoSocket;
    const NvSocket s = NvCreateTcpSocket();
    if (s == kNoSocket)
        return kNoSocket;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    // On a failed or timed-out connect the socket is closed here, so the caller never gets a
    // half-open one.
    if (ConnectWithin(s, to, kServiceConnectLimitMs, sink) != 0) {
        CloseSocket(s);
        return kNoSocket;
    }
    // The socket is handed out in blocking mode, whatever mode ConnectWithin used.
    MakeBlocking(s);
    return s;
}

bool SendText(NvSocket s, const std::string& text)
{
    if (s == kNoSocket)
        return false;
    // One NvSend call only: a partial send counts as failure and is not retried.
    const int size = static_cast<int>(text.size());
    return NvSend(s, text.data(), size) == size;
}

void BuildRelayRequest(const std::string& systemName, uint32_t port, uint8_t request[kRelayRequestSize])
{
    const std::string name = ToCodePage(systemName);
    std::memset(request, 0, kRelayRequestSize);
    // Layout: bytes 0..30 hold the name, byte 31 stays zero, bytes 32..35 hold the port low byte
    // first, and bytes 36..37 stay zero. Port 443 (0x01BB) gives BB 01 00 00.
    std::memcpy(request, name.data(), std::min(name.size(), kNameRoom));
    for (int i = 0; i < 4; ++i)
        request[32 + i] = static_cast<uint8_t>(port >> (8 * i));
}

std::string RelayChallenge(const uint8_t reply[kRelayReplySize])
{
    char text[kRelayReplySize];
    std::memcpy(text, reply, kRelayReplySize);
    // The last byte is forced to zero, so the string stops at the first zero byte or at byte 31 at
    // the latest.
    text[kRelayReplySize - 1] = 0;
    return std::string(text);
}

bool AwaitRelayReply(NvSocket s, CStatusSink* sink, std::string* challenge)
{
    const uint32_t start = GetTickCountMs();
    bool stop = false;
    // The loop ends on the time limit, on a stop, or by returning a reply.
    while (ElapsedMs(start) < kRelayReplyLimitMs && !stop) {
        // A stop still lets this pass take a reply that is already there.
        if (sink && !sink->CanContinue())
            stop = true;
        uint32_t waiting = 0;
        if (!NvPendingBytes(s, &waiting))
            stop = true;
        else if (waiting >= kRelayReplySize) {
            uint8_t reply[kRelayReplySize] = {};
            if (NvRecv(s, reply, kRelayReplySize) < kRelayReplySize) {
                stop = true;
            } else {
                *challenge = RelayChallenge(reply);
                return true;
            }
        }
        // The sleep runs even after a stop; the loop test then ends the wait.
        SleepMs(kPassSleepMs);
    }
    return false;
}

NvSocket ConnectViaRelay(CStatusSink* sink, const std::string& systemName, std::string* challenge)
{
    Report(sink, "Connecting to Relay Server...");
    const NvSocket s = ConnectServiceHost(RelayServerPort(), sink);
    if (s == kNoSocket) {
        Report(sink, "ERROR: Cannot connect to RelayServer");
        return kNoSocket;
    }
    Report(sink, "Connected to RelayServer, Getting Challenge");
    uint8_t request[kRelayRequestSize];
    // The request asks the relay for the gateway port on the named system.
    BuildRelayRequest(systemName, kRelayGatewayPort, request);
    if (NvSend(s, request, kRelayRequestSize) < kRelayRequestSize) {
        Report(sink, "ERROR: Can't send connection message");
        CloseSocket(s);
        return kNoSocket;
    }
    Report(sink, "Waiting for response from relay server...");
    if (AwaitRelayReply(s, sink, challenge))
        return s;
    Report(sink, "ERROR: Could not connect to system via Relay Server");
    CloseSocket(s);
    return kNoSocket;
}
