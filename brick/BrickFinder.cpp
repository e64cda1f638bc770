#include "brick/BrickFinder.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kQueryPeriodMs = 1000;

// Shared by every finder of the process; see NextBrickQueryPort.
uint16_t g_brickQueryPort = kBrickConfigPortB;

void PutLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::string FormatMac(const BrickConfig& config)
{
    const uint8_t* mac = config.bytes + kBrickConfigMacOffset;
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

uint32_t BrickConfigAddressNumber(const BrickConfig& config)
{
    const uint8_t* p = config.bytes;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool BrickConfigMatchesAddress(const BrickConfig& config, uint32_t addressNetworkOrder)
{
    // a.b.c.d in network order is the bytes a, b, c, d; the record holds
    // a<<24 | b<<16 | c<<8 | d.
    return BrickConfigAddressNumber(config) == ntohl(addressNetworkOrder);
}

uint16_t NextBrickQueryPort()
{
    g_brickQueryPort = g_brickQueryPort == kBrickConfigPortB ? kBrickConfigPortA : kBrickConfigPortB;
    return g_brickQueryPort;
}

CBrickFinder::CBrickFinder(uint32_t destinationNetworkOrder, uint16_t port)
    : m_socket(NvCreateUdpSocket()), m_lastQueryTick(GetTickCountMs()), m_destination(destinationNetworkOrder),
      m_port(port)
{
    if (m_socket != kNoSocket) {
        NvSetBroadcast(m_socket, true);
        // Replies are read only when there, so nothing here may block.
        NvSetBlocking(m_socket, false);
    }
}

CBrickFinder::~CBrickFinder()
{
    if (m_socket != kNoSocket)
        NvCloseSocket(m_socket);
    while (Entry* entry = m_entries.RemoveHead())
        delete entry;
}

bool CBrickFinder::SendTo(const void* data, int size, uint16_t port)
{
    if (m_socket == kNoSocket)
        return false;
    if (m_destination == htonl(INADDR_BROADCAST))
        return NvSendBroadcast(m_socket, data, size, port) == size;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_destination;
    to.sin_port = htons(port);
    return NvSendTo(m_socket, data, size, to) == size;
}

void CBrickFinder::PollConfigs()
{
    if (ElapsedMs(m_lastQueryTick) > kQueryPeriodMs) {
        uint8_t query[8] = {};
        PutLe32(query, kBrickConfigQueryCode);
        // A failed send is not retried: the next query goes out a second
        // later on the other port.
        SendTo(query, sizeof query, m_port != 0 ? m_port : NextBrickQueryPort());
        m_lastQueryTick = GetTickCountMs();
    }
    ReadConfigReply();
}

void CBrickFinder::ReadConfigReply()
{
    if (m_socket == kNoSocket)
        return;
    // Every waiting datagram is taken, whatever its size: one left waiting
    // because it is short would hold back every record behind it.
    uint8_t buffer[kBrickConfigSize];
    const int size = NvRecvFrom(m_socket, buffer, sizeof buffer, nullptr);
    if (size < 0)
        return;
    // A longer datagram is reported with its real size and is no record.
    TakeReply(buffer, static_cast<size_t>(size));
}

void CBrickFinder::TakeReply(const uint8_t* data, size_t size)
{
    if (size != kBrickConfigSize)
        return;
    const uint32_t now = GetTickCountMs();
    for (Entry* entry : m_entries) {
        if (std::memcmp(entry->config.bytes + kBrickConfigMacOffset, data + kBrickConfigMacOffset, 6) == 0) {
            entry->lastReplyTick = now;
            if (std::memcmp(entry->config.bytes, data, kBrickConfigSize) != 0)
                std::memcpy(entry->config.bytes, data, kBrickConfigSize);
            return;
        }
    }
    Entry* entry = new Entry;
    std::memcpy(entry->config.bytes, data, kBrickConfigSize);
    entry->lastReplyTick = now;
    m_entries.AddTail(entry);
}

bool CBrickFinder::SendConfigPacket(const BrickConfig& config)
{
    uint8_t packet[4 + kBrickConfigSize];
    PutLe32(packet, kBrickConfigPacketCode);
    std::memcpy(packet + 4, config.bytes, kBrickConfigSize);
    return SendTo(packet, sizeof packet, m_port != 0 ? m_port : kBrickConfigPortB);
}

const CBrickFinder::Entry* CBrickFinder::GetEntry(int index) const
{
    return m_entries.GetAt(index);
}

const BrickConfig* CBrickFinder::FindConfigForAddress(uint32_t addressNetworkOrder) const
{
    for (const Entry* entry : m_entries) {
        if (BrickConfigMatchesAddress(entry->config, addressNetworkOrder))
            return &entry->config;
    }
    return nullptr;
}

uint16_t CBrickFinder::GetLocalPort() const
{
    sockaddr_in local{};
    if (m_socket == kNoSocket || !NvLocalAddress(m_socket, &local))
        return 0;
    return ntohs(local.sin_port);
}
