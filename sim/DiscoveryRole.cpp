/*
 * Answers discovery datagrams on one or more UDP ports. CDiscoveryRole::Open binds one
 * non-blocking socket per port. HandleReadable drains a readable socket, passes each datagram to
 * BuildDiscoveryAnswer and sends back any non-empty image it returns. BuildDiscoveryAnswer decides
 * everything from the CDiscoverySettings the role points to, which is read again for every
 * datagram, so a changed setting applies to the next request. EncodeDiscoveryReply lays out the
 * fixed-size reply, and LocalAddressTowards gives the default address to announce.
 */
#include "sim/DiscoveryRole.h"

// A connected UDP socket learns its source address from the routing table.
uint32_t LocalAddressTowards(const sockaddr_in& peer)
{
    // A connect on a UDP socket sends nothing; it only fixes the route, after which the socket's
    // local address is the source this host would use. Any failure along the way yields 0.
    NvSocket s = NvCreateUdpSocket();
    if (s == kNoSocket)
        return 0;
    uint32_t address = 0;
    sockaddr_in local{};
    if (NvConnect(s, peer) == 0 && NvLocalAddress(s, &local))
        address = local.sin_addr.s_addr;
    NvCloseSocket(s);
    return address;
}

std::vector<uint8_t> EncodeDiscoveryReply(const std::string& name, uint32_t addressNetworkOrder,
                                          uint16_t gatewayPort, uint8_t type, uint8_t subtype)
{
    DiscoveryReply fields;
    fields.name = name;
    fields.address = addressNetworkOrder;
    fields.port = gatewayPort;
    fields.type = type;
    fields.subtype = subtype;
    // The image starts zero-filled at the full reply size, so any byte BuildDiscoveryReply does
    // not write stays zero.
    std::vector<uint8_t> reply(kDiscoveryReplySize, 0);
    BuildDiscoveryReply(fields, reply.data());
    return reply;
}

std::vector<uint8_t> BuildDiscoveryAnswer(const CDiscoverySettings& settings, const uint8_t* data,
                                          size_t size, uint16_t arrivedOnPort,
                                          uint32_t localAddressNetworkOrder, uint16_t gatewayPort)
{
    // The checks run in order: silence, exact request size, request content, then the port filter.
    // Any miss returns an empty vector, and no datagram is sent.
    if (settings.silent || size != static_cast<size_t>(kDiscoveryRequestSize) ||
        !IsDiscoveryRequest(data, kDiscoveryRequestSize))
        return {};
    if (settings.onlyPort != 0 && settings.onlyPort != arrivedOnPort)
        return {};
    // A nonzero configured address always wins; otherwise the route-derived address is announced,
    // which is 0 when no route was found.
    const uint32_t address =
        settings.addressNetworkOrder != 0 ? settings.addressNetworkOrder : localAddressNetworkOrder;
    std::vector<uint8_t> reply =
        EncodeDiscoveryReply(settings.name, address, gatewayPort, settings.type, settings.subtype);
    // A wrong length keeps the reply's bytes as far as they go, so that only
    // the length tells it apart from a good one.
    if (settings.badLength != 0)
        reply.resize(settings.badLength, 0);
    return reply;
}

CDiscoveryRole::~CDiscoveryRole()
{
    for (NvSocket s : m_sockets)
        NvCloseSocket(s);
}

bool CDiscoveryRole::Open(const std::vector<uint16_t>& ports, std::string* error)
{
    for (uint16_t port : ports) {
        NvSocket s = NvCreateUdpSocket();
        if (s == kNoSocket) {
            *error = "cannot create a UDP socket";
            return false;
        }
        NvSetReuseAddress(s, true);
        // Broadcast requests arrive at INADDR_ANY sockets only.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        sockaddr_in bound{};
        // With port 0 the system picks the port, and NvLocalAddress reads it back so BoundPorts
        // holds the real number. A failure returns false but keeps the sockets opened for earlier
        // ports in m_sockets, where the destructor closes them.
        if (!NvBind(s, local) || !NvLocalAddress(s, &bound) || !NvSetBlocking(s, false)) {
            *error = "cannot bind UDP port " + std::to_string(port) + " (error " +
                     std::to_string(NvLastSocketError()) + ")";
            NvCloseSocket(s);
            return false;
        }
        m_sockets.push_back(s);
        m_ports.push_back(ntohs(bound.sin_port));
    }
    return true;
}

void CDiscoveryRole::HandleReadable(size_t index, uint16_t gatewayPort, bool answer)
{
    if (index >= m_sockets.size())
        return;
    const NvSocket s = m_sockets[index];
    // Bounded: a flood cannot keep the loop here forever.
    for (int i = 0; i < 64; ++i) {
        uint8_t buffer[256];
        sockaddr_in from{};
        const int n = NvRecvFrom(s, buffer, sizeof buffer, &from);
        if (n < 0)
            return;
        // With answer false, datagrams are still read and dropped so the socket's queue empties.
        if (!answer)
            continue;
        // NvRecvFrom reports a longer datagram's true length; such a datagram
        // is not a request anyway.
        const size_t size = static_cast<size_t>(n) <= sizeof buffer ? static_cast<size_t>(n) : 0;
        // The route lookup opens a socket for each datagram, so it runs only for datagrams of
        // request size. Others pass 0, and BuildDiscoveryAnswer rejects them on their size.
        const uint32_t local = size == static_cast<size_t>(kDiscoveryRequestSize) ? LocalAddressTowards(from) : 0;
        const std::vector<uint8_t> reply =
            BuildDiscoveryAnswer(*m_settings, buffer, size, m_ports[index], local, gatewayPort);
        if (!reply.empty())
            NvSendTo(s, reply.data(), static_cast<int>(reply.size()), from);
    }
}
