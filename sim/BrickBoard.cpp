#include "sim/BrickBoard.h"

#include <algorithm>
#include <cstring>

CBrickBoard::CBrickBoard(const CBrickSettings* settings, CBrickFlash* flash)
    : m_settings(settings), m_flash(flash), m_state(settings->startState)
{
}

bool CBrickBoard::IsAway(uint32_t now)
{
    if (!m_rebooting)
        return false;
    // Like the gateway's never-return, turning the switch off also lets the
    // board come back.
    const bool heldForConfig = m_waitForConfig && m_settings->silentUntilConfig;
    if (now - m_rebootAt >= m_settings->rebootMs && !heldForConfig) {
        m_rebooting = false;
        m_waitForConfig = false;
        m_state = EBrickState::kFirmware;
    }
    return m_rebooting;
}

bool CBrickBoard::TakeRebootStarted()
{
    const bool started = m_rebootStarted;
    m_rebootStarted = false;
    return started;
}

std::vector<uint8_t> CBrickBoard::OnConfigDatagram(const uint8_t* data, size_t size,
                                                   uint32_t ownAddressNetworkOrder, uint32_t now)
{
    const int64_t code = ConfigDatagramCode(data, size);
    if (code == kConfigPacketCode && size == kConfigPacketSize) {
        // Sent by broadcast: only the record with this board's MAC is ours.
        // It is taken even while the board is away, and ends a wait for it.
        if (std::memcmp(data + 4 + kBrickConfigMacOffset, m_settings->mac.data(), m_settings->mac.size()) != 0)
            return {};
        std::memcpy(m_record.data(), data + 4, kBrickConfigSize);
        m_waitForConfig = false;
        return {};
    }
    if (code != kConfigQueryCode || size != kConfigQuerySize || ConfigDatagramCode(data + 4, 4) != 0)
        return {};
    if (IsAway(now))
        return {};
    // What the board reports about itself is always its real address and MAC,
    // whatever a configuration packet said.
    std::array<uint8_t, kBrickConfigSize> record = m_record;
    PutConfigAddressAndMac(ownAddressNetworkOrder, m_settings->mac, &record);
    return std::vector<uint8_t>(record.begin(), record.end());
}

std::vector<uint8_t> CBrickBoard::Answer(uint8_t code, uint8_t status) const
{
    return BuildLoaderPacket(code, status, 0, 0);
}

std::vector<uint8_t> CBrickBoard::BoardInformation() const
{
    std::vector<uint8_t> text(m_settings->id.begin(), m_settings->id.end());
    text.resize(std::min(text.size(), kBrickIdMax));
    text.push_back(0);
    const uint32_t value = m_settings->mtu | static_cast<uint32_t>(m_settings->flashBlockSize) << 16;
    const uint8_t status =
        m_state == EBrickState::kFirmware ? uint8_t{BRICK_STATUS_BOOTLOADER_IN_XMEM} : static_cast<uint8_t>(m_state);
    return BuildLoaderPacket(BRICK_CMD_QUERY, status, static_cast<uint16_t>(text.size()), value, text.data());
}

bool CBrickBoard::TakesRamLoader() const
{
    // The firmware hands loader commands to its bootloader.
    return m_state != EBrickState::kRamLoader;
}

std::vector<uint8_t> CBrickBoard::OnXmemSize(const CLoaderPacket& packet)
{
    // A running RAM loader takes no second one.
    if (m_settings->refuseXmem || !TakesRamLoader() || packet.value == 0 || packet.value > kBrickXmemMax)
        return Answer(BRICK_CMD_XMEM_SIZE, kLoaderStatusRefused);
    m_xmem.assign(packet.value, 0);
    return Answer(BRICK_CMD_XMEM_SIZE, BRICK_STATUS_ACCEPTED);
}

std::vector<uint8_t> CBrickBoard::OnBlock(const CLoaderPacket& packet)
{
    // Fragments never reach the board whole, so it cannot look further.
    if (m_settings->fragmentAbove != 0 && packet.length > m_settings->fragmentAbove)
        return Answer(packet.code, BRICK_STATUS_FRAGMENTED);
    if (m_settings->refuseBlocks)
        return Answer(packet.code, kLoaderStatusRefused);
    const uint64_t end = static_cast<uint64_t>(packet.value) + packet.length;
    bool stored = false;
    if (packet.code == BRICK_CMD_RAM_BLOCK) {
        stored = TakesRamLoader() && end <= m_xmem.size();
        if (stored && packet.length != 0)
            std::memcpy(m_xmem.data() + packet.value, packet.data, packet.length);
    } else {
        stored = m_state == EBrickState::kRamLoader && m_flash != nullptr && end <= kBrickFlashSize &&
                 m_flash->Write(packet.value, packet.data, packet.length);
    }
    return Answer(packet.code, stored ? uint8_t{BRICK_STATUS_ACCEPTED} : kLoaderStatusRefused);
}

std::vector<uint8_t> CBrickBoard::OnRun()
{
    m_state = EBrickState::kRamLoader;
    return Answer(BRICK_CMD_RUN, BRICK_STATUS_ACCEPTED);
}

std::vector<uint8_t> CBrickBoard::OnLoaderDatagram(const uint8_t* data, size_t size, EBrickSocket arrivedOn,
                                                   uint32_t now)
{
    CLoaderPacket packet;
    if (!ParseLoaderPacket(data, size, &packet) || IsAway(now))
        return {};
    if (packet.code == BRICK_CMD_QUERY)
        return BoardInformation();
    // Everything else belongs to the conversation on the reply port.
    if (arrivedOn != EBrickSocket::kReply)
        return {};
    switch (packet.code) {
    case BRICK_CMD_XMEM_SIZE:
        return OnXmemSize(packet);
    case BRICK_CMD_RAM_BLOCK:
    case BRICK_CMD_FLASH_BLOCK:
        return OnBlock(packet);
    case BRICK_CMD_RUN:
        return OnRun();
    case BRICK_CMD_REBOOT:
        m_rebooting = true;
        m_waitForConfig = true;
        m_rebootAt = now;
        m_rebootStarted = true;
        m_xmem.clear();
        m_xmem.shrink_to_fit();
        return Answer(BRICK_CMD_REBOOT, BRICK_STATUS_ACCEPTED);
    default:
        // 127 and unknown codes need no answer.
        return {};
    }
}
