// The UDP broadcast search for a gateway on the local network. Its only user
// is the session's reconnection of a session that has no stored address.
#include "common/DiscoveryWire.h"
#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "protocol/NVSocket.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"

namespace {

void Report(CStatusSink* statusSink, const char* line)
{
    if (statusSink)
        statusSink->ShowStatus(line);
}

}  // namespace

bool CNVSocket::LocateByBroadcast(sockaddr_in* address, const std::string& wantedName, CStatusSink* statusSink)
{
    if (m_broadcastSocket != kNoSocket && ElapsedMs(m_broadcastCreated) > 5000)
        CloseBroadcastSocket();

    if (m_broadcastSocket == kNoSocket) {
        m_broadcastCreated = GetTickCountMs();
        m_broadcastSocket = NvCreateUdpSocket();
        if (m_broadcastSocket == kNoSocket || !NvSetBroadcast(m_broadcastSocket, true)) {
            Report(statusSink, "Error in setsockopt()");
            CloseBroadcastSocket();
            return false;
        }
    }

    if (ElapsedMs(m_lastBroadcastPing) > 500) {
        uint8_t request[kDiscoveryRequestSize];
        MakeDiscoveryRequest(request);
        const int sent = NvSendBroadcast(m_broadcastSocket, request, kDiscoveryRequestSize, 1444);
        if (sent < kDiscoveryRequestSize) {
            Report(statusSink, "Error sending ping packet");
            if (sent < 0 && NvLastSocketError() == NV_WSAENETUNREACH) {
                // The network guard of the host refused the broadcast: nobody
                // can answer it, so the search goes on as for a request that
                // got no reply, instead of turning into a connection to this
                // computer that waits out the 10 s connect limit.
                m_lastBroadcastPing = GetTickCountMs();
                *address = sockaddr_in{};
                return false;
            }
            CloseBroadcastSocket();
            *address = MakeAddress(127, 0, 0, 1, 80);
            return true;
        }
        m_lastBroadcastPing = GetTickCountMs();
    }

    Report(statusSink, "Waiting for ping response.");
    *address = sockaddr_in{};

    // Accepts the first reply whose name equals a non-empty wantedName, or
    // the first reply at all when wantedName is empty; the caller passes an
    // empty name and connects to whatever comes back.
    bool accepted = false;
    while (PollReadable(m_broadcastSocket)) {
        uint8_t datagram[kDiscoveryReplySize];
        sockaddr_in sender{};
        const int n = NvRecvFrom(m_broadcastSocket, datagram, sizeof datagram, &sender);
        if (n <= 0) {
            CloseBroadcastSocket();
            return false;
        }
        DiscoveryReply reply;
        if (accepted || !ParseDiscoveryReply(datagram, n, &reply) || reply.kind != kDiscoveryReplyKind)
            continue;
        if (!wantedName.empty() && reply.name != wantedName)
            continue;
        *address = sockaddr_in{};
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = reply.address;
        address->sin_port = htons(reply.port);
        accepted = true;
    }
    return accepted;
}

bool CNVSocket::LocateAndConnect(const std::string& wantedName, CStatusSink* statusSink)
{
    sockaddr_in address{};
    if (!LocateByBroadcast(&address, wantedName, statusSink))
        return false;
    return Connect(address, true, kNoSocket, -1, nullptr);
}
