// The simulated brick's answers byte for byte, without sockets: configuration
// record, loader query per state, XMEM and blocks, fault switches, reboot.
#include "sim/BrickBoard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;

// Wraps BuildLoaderPacket with a zero second field and the data's size cast to 16 bits as the
// length field; the tests read an answer's status at byte 1 and its length at bytes 2 and 3.
Bytes Command(uint8_t code, uint32_t value = 0, const Bytes& data = {})
{
    return BuildLoaderPacket(code, 0, static_cast<uint16_t>(data.size()), value, data.data());
}

// Exactly eight bytes with 4 first and the rest zero; the first test shows that seven or nine
// bytes, a nonzero fifth byte or another first byte do not count as the query.
Bytes ConfigQuery()
{
    return {4, 0, 0, 0, 0, 0, 0, 0};
}

// The MAC lands at 4 + kBrickConfigMacOffset, so the offset counts from the end of the four-byte
// code 7; every other byte is fill, which lets a test see which bytes the board copied into its
// record.
Bytes ConfigPacket(const std::array<uint8_t, 6>& mac, uint8_t fill)
{
    Bytes packet(kConfigPacketSize, fill);
    const uint8_t code[4] = {7, 0, 0, 0};
    std::memcpy(packet.data(), code, 4);
    std::memcpy(packet.data() + 4 + kBrickConfigMacOffset, mac.data(), mac.size());
    return packet;
}

class BrickBoard : public ::testing::Test {
protected:
    // The empty paths given to Open still have to yield a real file, because FlashBytes reads
    // m_flash.Path() directly; the id, MTU and block size set here are the values the loader query
    // test expects back.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_flash.Open("", "", &error)) << error;
        m_settings.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        m_settings.id = "LIGHT: test board";
        m_settings.mtu = 1500;
        m_settings.flashBlockSize = 4096;
        m_settings.rebootMs = 3000;
    }
    // The board is made on first use, so that a test sets its start state first.
    CBrickBoard& Board()
    {
        if (!m_board)
            m_board = std::make_unique<CBrickBoard>(&m_settings, &m_flash);
        return *m_board;
    }
    // OnReply and OnLoader feed the same handler and differ only in the socket tag; the tests show
    // that only the query is answered on the loader port.
    Bytes OnReply(const Bytes& datagram, uint32_t now = 0)
    {
        return Board().OnLoaderDatagram(datagram.data(), datagram.size(), EBrickSocket::kReply, now);
    }
    Bytes OnLoader(const Bytes& datagram, uint32_t now = 0)
    {
        return Board().OnLoaderDatagram(datagram.data(), datagram.size(), EBrickSocket::kLoader, now);
    }
    // The board's own address goes in as inet_addr's network-order value; the record shows it back
    // as 20, 1, 168, 192.
    Bytes OnConfig(const Bytes& datagram, uint32_t now = 0)
    {
        return Board().OnConfigDatagram(datagram.data(), datagram.size(), ::inet_addr("192.168.1.20"), now);
    }
    // The status byte of the loader query's answer; -1 without answer.
    int QueryStatus(uint32_t now)
    {
        // Byte 1 of the query's answer is the status, e.g. 9 for a board in kFirmware.
        const Bytes answer = OnLoader(Command(BRICK_CMD_QUERY), now);
        return answer.empty() ? -1 : answer[1];
    }
    Bytes FlashBytes(uint32_t offset, size_t size) const
    {
        std::ifstream in(m_flash.Path(), std::ios::binary);
        in.seekg(offset);
        Bytes bytes(size);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        // A short read leaves the stream failed, so a range past the end of the file gives an
        // empty vector and the comparison fails instead of matching stale zeros.
        return in ? bytes : Bytes{};
    }

    // The board keeps pointers to these settings, so a test that changes a switch after the board
    // exists (refuseXmem, silentUntilConfig) changes how the very next datagram is handled.
    CBrickSettings m_settings;
    CBrickFlash m_flash;
    std::unique_ptr<CBrickBoard> m_board;
};

TEST_F(BrickBoard, ConfigQueryAnswersTheRecordWithAddressAndMac)
{
    const Bytes record = OnConfig(ConfigQuery());
    ASSERT_EQ(record.size(), 100u);
    // 192.168.1.20 as the little-endian number a<<24 | b<<16 | c<<8 | d.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes{20, 1, 168, 192}));
    EXPECT_EQ(Bytes(record.begin() + 16, record.begin() + 22), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));

    // Not queries: other codes, sizes, a discovery request.
    const Bytes notQueries[] = {{4, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 1, 0, 0, 0},
                                {5, 0, 0, 0, 0, 0, 0, 0}, {}};
    // Two of the cases are eight bytes long, so the size in the message only narrows down which
    // case failed.
    for (const Bytes& datagram : notQueries)
        EXPECT_TRUE(OnConfig(datagram).empty()) << datagram.size();
}

TEST_F(BrickBoard, ConfigPacketWithItsMacIsKeptButAddressAndMacStayReal)
{
    EXPECT_TRUE(OnConfig(ConfigPacket({1, 2, 3, 4, 5, 6}, 0xAA)).empty());
    Bytes record = OnConfig(ConfigQuery());
    // Record byte 4 starts at zero, so any copy from the foreign packet's 0xAA fill would show
    // here.
    EXPECT_EQ(record[4], 0) << "a packet for another MAC changed the record";

    Bytes own = ConfigPacket(m_settings.mac, 0x55);
    // Packet byte 4 is the first record byte after the code, so this tries to overwrite record
    // byte 0; the record still answers 20 there, while record bytes 4 through 99 take the 0x55
    // fill.
    own[4] = 10;  // an address the board does not have
    EXPECT_TRUE(OnConfig(own).empty());
    record = OnConfig(ConfigQuery());
    EXPECT_EQ(record[0], 20);
    EXPECT_EQ(record[4], 0x55);
    EXPECT_EQ(record[99], 0x55);
}

TEST_F(BrickBoard, LoaderQueryReportsStateMtuBlockSizeAndId)
{
    const struct {
        EBrickState state;
        uint8_t status;
    } cases[] = {{EBrickState::kNeedsBootloader, 1},
                 {EBrickState::kBootloaderInXmem, 9},
                 {EBrickState::kRamLoader, 3},
                 {EBrickState::kFirmware, 9}};
    // Each case builds its own board because Board() creates one only once and would keep the
    // first start state.
    for (const auto& c : cases) {
        m_settings.startState = c.state;
        CBrickBoard board(&m_settings, &m_flash);
        const Bytes query = Command(BRICK_CMD_QUERY);
        // The query counts on both ports.
        for (EBrickSocket port : {EBrickSocket::kLoader, EBrickSocket::kReply}) {
            const Bytes answer = board.OnLoaderDatagram(query.data(), query.size(), port, 0);
            const std::string id = "LIGHT: test board";
            // Eight header bytes, then the id and a terminating zero: 8 + 17 + 1 = 26 for "LIGHT:
            // test board".
            ASSERT_EQ(answer.size(), 8 + id.size() + 1);
            EXPECT_EQ(answer[0], 1);
            EXPECT_EQ(answer[1], c.status);
            // Bytes 2 and 3 hold, little-endian, the length of the id including its zero (18);
            // bytes 4-5 and 6-7 hold the MTU and the flash block size in the same way.
            EXPECT_EQ(answer[2] | answer[3] << 8, static_cast<int>(id.size() + 1));
            EXPECT_EQ(answer[4] | answer[5] << 8, 1500);
            EXPECT_EQ(answer[6] | answer[7] << 8, 4096);
            EXPECT_EQ(std::string(answer.begin() + 8, answer.end() - 1), id);
            EXPECT_EQ(answer.back(), 0);
        }
    }
}

TEST_F(BrickBoard, RamLoaderTransferThenRunThenFlashBlocksAtTheirOffsets)
{
    m_settings.startState = EBrickState::kNeedsBootloader;
    // Flash blocks need the RAM loader; commands on the loader port are not answered.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0, {1, 2}))[1], kLoaderStatusRefused);
    EXPECT_TRUE(OnLoader(Command(BRICK_CMD_XMEM_SIZE, 64)).empty());

    EXPECT_EQ(OnReply(Command(BRICK_CMD_RAM_BLOCK, 0, {1})), (Bytes{2, kLoaderStatusRefused, 0, 0, 0, 0, 0, 0}))
        << "a RAM block before the XMEM allocation";
    EXPECT_EQ(OnReply(Command(BRICK_CMD_XMEM_SIZE, 64)), (Bytes{3, 6, 0, 0, 0, 0, 0, 0}));
    // A four-byte block at 60 ends exactly at the 64-byte XMEM and is accepted; at 61 it would end
    // at 65 and is refused.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_RAM_BLOCK, 60, {1, 2, 3, 4}))[1], 6);
    EXPECT_EQ(OnReply(Command(BRICK_CMD_RAM_BLOCK, 61, {1, 2, 3, 4}))[1], kLoaderStatusRefused) << "past the XMEM";
    EXPECT_EQ(OnReply(Command(BRICK_CMD_XMEM_SIZE, kBrickXmemMax + 1))[1], kLoaderStatusRefused);

    // After RUN the query reports 3, the same status as a board that starts as kRamLoader.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_RUN)), (Bytes{5, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(QueryStatus(0), 3);

    const Bytes first = {0x11, 0x22, 0x33};
    const Bytes second = {0x44, 0x55};
    // The blocks go in out of order and each lands at its own offset, which the reads below check.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0x40000, second)), (Bytes{4, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0x10, first))[1], 6);
    // Two bytes at kBrickFlashSize - 1 overrun by one byte; the last flash byte then still reads
    // 0xFF, so a refused block writes nothing, not even its part that fits.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, kBrickFlashSize - 1, {1, 2}))[1], kLoaderStatusRefused)
        << "past the end of the flash";
    // Flash the tests never wrote reads 0xFF, so the 0xFF on each side of the block shows it wrote
    // exactly three bytes.
    EXPECT_EQ(FlashBytes(0x0F, 5), (Bytes{0xFF, 0x11, 0x22, 0x33, 0xFF}));
    EXPECT_EQ(FlashBytes(0x40000, 3), (Bytes{0x44, 0x55, 0xFF}));
    EXPECT_EQ(FlashBytes(kBrickFlashSize - 1, 1), (Bytes{0xFF}));

    // A block whose length field promises more than the datagram holds.
    Bytes cut = Command(BRICK_CMD_FLASH_BLOCK, 0x20, {9, 9, 9, 9});
    // Dropping the last byte leaves a length field of 4 with three data bytes, so the datagram is
    // ignored without an answer and the flash at 0x20 stays 0xFF.
    cut.pop_back();
    EXPECT_TRUE(OnReply(cut).empty());
    EXPECT_EQ(FlashBytes(0x20, 1), (Bytes{0xFF}));
}

TEST_F(BrickBoard, FaultSwitchesFragmentAndRefuse)
{
    m_settings.startState = EBrickState::kBootloaderInXmem;
    m_settings.refuseXmem = true;
    EXPECT_EQ(OnReply(Command(BRICK_CMD_XMEM_SIZE, 64))[1], kLoaderStatusRefused);
    m_settings.refuseXmem = false;
    EXPECT_EQ(OnReply(Command(BRICK_CMD_XMEM_SIZE, 64))[1], 6);
    // RUN moves the board to the state that takes flash blocks; its answer is not checked here.
    OnReply(Command(BRICK_CMD_RUN));

    m_settings.fragmentAbove = 256;
    // With fragmentAbove at 256, a 257-byte block gets status 10 and is not stored, while exactly
    // 256 bytes are accepted, so the limit itself still passes.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0, Bytes(257, 1))), (Bytes{4, 10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(FlashBytes(0, 1), (Bytes{0xFF})) << "a fragmented block was stored";
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0, Bytes(256, 1)))[1], 6);

    m_settings.refuseBlocks = true;
    // refuseBlocks refuses the block and leaves the flash at 0x1000 unwritten.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0x1000, {7}))[1], kLoaderStatusRefused);
    EXPECT_EQ(FlashBytes(0x1000, 1), (Bytes{0xFF}));
}

TEST_F(BrickBoard, RebootIsSilentForItsTimeThenRunsTheFirmware)
{
    m_settings.startState = EBrickState::kRamLoader;
    const uint32_t start = 0xFFFFF000u;  // the tick count wraps during the reboot
    EXPECT_EQ(OnReply(Command(BRICK_CMD_REBOOT), start), (Bytes{6, 6, 0, 0, 0, 0, 0, 0}));
    // With rebootMs at 3000, the board stays silent on the loader, reply and configuration paths
    // at 2999 ms.
    EXPECT_EQ(QueryStatus(start + 2999), -1);
    EXPECT_TRUE(OnConfig(ConfigQuery(), start + 2999).empty());
    EXPECT_TRUE(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0, {1}), start + 2999).empty());
    // TakeRebootStarted reports the reboot once and clears it, so the second call is false.
    EXPECT_TRUE(Board().TakeRebootStarted());
    EXPECT_FALSE(Board().TakeRebootStarted());

    // The firmware answers as its bootloader in XMEM flash, so that the next
    // update can program it again.
    EXPECT_EQ(QueryStatus(start + 3000), 9);
    // The state is kFirmware even though the query reported 9, the same status as
    // kBootloaderInXmem.
    EXPECT_EQ(Board().State(), EBrickState::kFirmware);
    EXPECT_EQ(OnConfig(ConfigQuery(), start + 3000).size(), 100u);
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0, {1}), start + 3000)[1], kLoaderStatusRefused)
        << "the firmware takes no flash blocks";
}

TEST_F(BrickBoard, FirmwareStartsTheRamLoaderForTheNextFlashing)
{
    m_settings.startState = EBrickState::kFirmware;
    EXPECT_EQ(QueryStatus(0), 9);
    // RUN from the firmware brings the RAM loader up (status 3), after which flash blocks are
    // stored again.
    EXPECT_EQ(OnReply(Command(BRICK_CMD_RUN)), (Bytes{5, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(QueryStatus(0), 3);
    EXPECT_EQ(OnReply(Command(BRICK_CMD_FLASH_BLOCK, 0x10, {0x5A, 0xA5}))[1], 6);
    EXPECT_EQ(FlashBytes(0x10, 2), (Bytes{0x5A, 0xA5}));
}

TEST_F(BrickBoard, SilentUntilConfigWaitsForAPacketWithItsMac)
{
    m_settings.startState = EBrickState::kRamLoader;
    m_settings.silentUntilConfig = true;
    OnReply(Command(BRICK_CMD_REBOOT), 0);
    // At 60000 ms, far past rebootMs, the board is still silent because it waits for a
    // configuration packet.
    EXPECT_EQ(QueryStatus(60000), -1);
    OnConfig(ConfigPacket({9, 9, 9, 9, 9, 9}, 0), 60000);
    EXPECT_EQ(QueryStatus(60001), -1) << "another board's record woke it";
    OnConfig(ConfigPacket(m_settings.mac, 0), 60001);
    EXPECT_EQ(QueryStatus(60002), 9);

    // Turning the switch off lets a waiting board come back as well.
    OnReply(Command(BRICK_CMD_REBOOT), 70000);
    EXPECT_EQ(QueryStatus(80000), -1);
    m_settings.silentUntilConfig = false;
    // At the same instant, 80000 ms, the board answers as soon as the switch is off, since the
    // settings are read for each datagram.
    EXPECT_EQ(QueryStatus(80000), 9);
}

} // namespace
