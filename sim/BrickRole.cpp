/*
 * Owns the brick's UDP sockets and carries datagrams between them and CBrickBoard. Open binds the
 * configuration sockets first, then the loader socket, then the reply socket, and HandleDatagram
 * relies on that order. An index below the configuration count is a configuration port, the next
 * index is the loader port and the last is the reply port. HandleReadable drains up to 64
 * datagrams from one socket into the shared buffer. Each datagram faces the drop fault once on
 * receipt and again in Send.
 */
#include "sim/BrickRole.h"

namespace {

// A loader datagram holds at most a 65535-byte block behind its header.
constexpr size_t kLargestDatagram = kLoaderHeaderSize + 0xFFFF;

NvSocket BindUdp(uint32_t addressNetworkOrder, uint16_t port, uint16_t* boundPort, std::string* error)
{
    NvSocket s = NvCreateUdpSocket();
    if (s == kNoSocket) {
        *error = "cannot create a UDP socket";
        return kNoSocket;
    }
    NvSetReuseAddress(s, true);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = addressNetworkOrder;
    sockaddr_in bound{};
    // The bound address is read back so that port 0, where the system picks the port, yields the
    // real port.
    if (!NvBind(s, local) || !NvLocalAddress(s, &bound) || !NvSetBlocking(s, false)) {
        *error = "cannot bind UDP port " + std::to_string(port) + " (error " + std::to_string(NvLastSocketError()) +
                 ")";
        NvCloseSocket(s);
        return kNoSocket;
    }
    *boundPort = ntohs(bound.sin_port);
    return s;
}

} // namespace

// The one extra byte lets HandleReadable tell a datagram longer than kLargestDatagram from one of
// exactly that size.
CBrickRole::CBrickRole(CBrickSettings* settings, const CDiscoverySettings* discovery, CBrickFlash* flash)
    : m_settings(settings), m_discovery(discovery), m_board(settings, flash), m_buffer(kLargestDatagram + 1)
{
}

CBrickRole::~CBrickRole()
{
    for (NvSocket s : m_sockets)
        NvCloseSocket(s);
}

bool CBrickRole::Open(const std::vector<uint16_t>& configPorts, uint32_t bindAddressNetworkOrder,
                      uint16_t loaderPort, std::string* error)
{
    m_bindAddress = bindAddressNetworkOrder;
    for (uint16_t port : configPorts) {
        uint16_t bound = 0;
        const NvSocket s = BindUdp(htonl(INADDR_ANY), port, &bound, error);
        if (s == kNoSocket)
            return false;
        m_sockets.push_back(s);
        m_configPorts.push_back(bound);
    }
    const NvSocket loader = BindUdp(bindAddressNetworkOrder, loaderPort, &m_loaderPort, error);
    if (loader == kNoSocket)
        return false;
    m_sockets.push_back(loader);
    const NvSocket reply = BindUdp(bindAddressNetworkOrder, 0, &m_replyPort, error);
    if (reply == kNoSocket)
        return false;
    m_sockets.push_back(reply);
    return true;
}

uint32_t CBrickRole::OwnAddressTowards(const sockaddr_in& peer) const
{
    // At each step 0 means unset, so the choice falls through to the route towards peer.
    if (m_discovery->addressNetworkOrder != 0)
        return m_discovery->addressNetworkOrder;
    if (m_bindAddress != 0)
        return m_bindAddress;
    return LocalAddressTowards(peer);
}

void CBrickRole::Send(NvSocket s, const std::vector<uint8_t>& bytes, const sockaddr_in& to)
{
    // Empty means no answer; the drop draw happens only for real answers, so silence does not use
    // up the seeded generator.
    if (bytes.empty() || m_settings->drop.DropNext())
        return;
    NvSendTo(s, bytes.data(), static_cast<int>(bytes.size()), to);
}

void CBrickRole::HandleDatagram(size_t index, const uint8_t* data, size_t size, const sockaddr_in& from,
                                uint16_t gatewayPort, bool answerDiscovery, uint32_t now)
{
    const size_t configSockets = m_configPorts.size();
    if (index < configSockets) {
        if (size == static_cast<size_t>(kDiscoveryRequestSize) && IsDiscoveryRequest(data, kDiscoveryRequestSize)) {
            // A discovery request is always consumed here. It gets no answer while the board is
            // away or answerDiscovery is off, and it never reaches the board.
            if (answerDiscovery && !m_board.IsAway(now))
                Send(m_sockets[index],
                     BuildDiscoveryAnswer(*m_discovery, data, size, m_configPorts[index], LocalAddressTowards(from),
                                          gatewayPort),
                     from);
            return;
        }
        // Only a query-sized datagram needs the own address, so other datagrams skip the route
        // lookup and pass 0.
        const uint32_t own = size == kConfigQuerySize ? OwnAddressTowards(from) : 0;
        Send(m_sockets[index], m_board.OnConfigDatagram(data, size, own, now), from);
        return;
    }
    // Index configSockets is the loader socket; any later index is the reply socket.
    const EBrickSocket arrivedOn = index == configSockets ? EBrickSocket::kLoader : EBrickSocket::kReply;
    // Every loader answer leaves from the reply port: that is where the
    // downloader sends the board's later commands.
    Send(m_sockets.back(), m_board.OnLoaderDatagram(data, size, arrivedOn, now), from);
}

bool CBrickRole::HandleReadable(size_t index, uint16_t gatewayPort, bool answerDiscovery, uint32_t now)
{
    if (index >= m_sockets.size())
        return false;
    // Bounded: a flood cannot keep the loop here forever.
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        const int n = NvRecvFrom(m_sockets[index], m_buffer.data(), static_cast<int>(m_buffer.size()), &from);
        // A negative result ends the drain, so nothing is retried within this call.
        if (n < 0)
            break;
        // Longer than any packet of the board: not one of them.
        if (static_cast<size_t>(n) > kLargestDatagram || m_settings->drop.DropNext())
            continue;
        HandleDatagram(index, m_buffer.data(), static_cast<size_t>(n), from, gatewayPort, answerDiscovery, now);
    }
    // Asked once after the drain, so a reboot taken by any of these datagrams is reported.
    return m_board.TakeRebootStarted();
}
