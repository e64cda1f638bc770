// The downloader against a scripted board on loopback, on fake time: block
// sizes, the user-block skip, fragmentation, retries, enciphered and refused
// files, the reply handler, and the whole programming sequence.
#include "brick/Download.h"
#include "brick/ImageFile.h"
#include "brick/ScriptedBoard.h"
#include "platform/Settings.h"
#include "platform/TempTree.h"
#include "ui/headless/HeadlessUi.h"
#include "update/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace bricktest;

namespace {

// The loopback address in network byte order, the form FindBoard takes here; the scripted board
// sends from this address, so its table entry is found under it.
uint32_t Loopback()
{
    return htonl(INADDR_LOOPBACK);
}

// Deterministic filler: (i*131+7) alone repeats every 256 bytes, and XOR with i>>9 changes the
// values every 512 bytes, so a block landing at a wrong 512-byte offset cannot compare equal by
// chance. The cast keeps the low eight bits.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 9));
    return bytes;
}

// Counts exact matches only; a line with any extra text is not counted.
size_t CountLines(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Members are built in declaration order and destroyed in reverse, so the UI, board and host exist
// before the scopes, clock and downloader that take their addresses. Because the clock is built
// from the board, every sleep and socket wait of the downloader first lets the board answer, so
// each test runs in one thread on fake time.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tree.Ok()); }

    // Enters the board in the downloader's table as a loader answer would.
    int Announce(uint8_t status, uint16_t mtu = 1500, uint16_t flashBlock = 4096, const std::string& id = "HVAC:2.1")
    {
        // Pinging opens the downloader's local socket, whose port the board then addresses; the
        // info reply below is sent unprompted, not as an answer to this ping.
        download.PingBoards("127.0.0.1", false, false);
        board.SendTo(download.GetLocalPort(), InfoReply(status, mtu, flashBlock, id));
        // At most ten polls, so a lost reply fails the caller's index check instead of hanging;
        // FindBoard gives -1 when the board never reached the table.
        for (int i = 0; i < 10 && download.GetBoardCount() == 0; ++i)
            download.PollReply();
        return download.FindBoard(Loopback());
    }

    // Reusing a name overwrites the earlier file, which lets the looping tests write the same name
    // once per case.
    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        tree.WriteFile(name, std::string(bytes.begin(), bytes.end()));
        return tree.Path(name);
    }

    // The blocks of one command code, in the order they arrived.
    std::vector<BoardPacket> Blocks(uint8_t code) const
    {
        std::vector<BoardPacket> blocks;
        for (const BoardPacket& p : board.received) {
            if (p.code == code)
                blocks.push_back(p);
        }
        return blocks;
    }

    // Runs of one code collapse to one entry, e.g. codes 5,4,4,4,6 give {5,4,6}; a code that
    // recurs after a different one is listed again.
    std::vector<uint8_t> Codes() const
    {
        std::vector<uint8_t> codes;
        for (const BoardPacket& p : board.received) {
            if (codes.empty() || codes.back() != p.code)
                codes.push_back(p.code);
        }
        return codes;
    }

    CTempTree tree;
    CHeadlessUi ui;
    CScopedUiBackend uiScope{&ui};
    CScriptedBoard board;
    // Built from the board so that it services the board before each wait.
    CBoardClock clock{board};
    CScopedClock clockScope{&clock};
    // Collects the downloader's status lines in host.lines, which the tests compare.
    updatetest::CRecordingHost host{updatetest::MakeEntry(2)};
    CDownload download{&host};
};

// The block size follows the mtu the board reported: 512 for mtu 1500, 250 for mtu 300. For
// example 1000 bytes go as 512 at offset 0 and 488 at 512, and 600 bytes at mtu 300 go as 250, 250
// and 100.
TEST_F(DownloadTest, SendsPlainImagesInBlocksOfTheMtu)
{
    const struct {
        size_t size;
        uint16_t mtu;
        uint32_t block;
    } cases[] = {
        {1000, 1500, 512},
        {600, 300, 250},
        {0x40000, 1500, 512},  // exactly 256 KiB: sent whole, no user-block scan
    };
    for (const auto& c : cases) {
        // Clearing the record, lines and board table lets each case start over, so the
        // re-announced board is again at index 0.
        board.received.clear();
        host.lines.clear();
        download.ClearBoards();
        // Status 9 is a board whose loader is in XMEM (see BoardInformationFields).
        const int index = Announce(9, c.mtu);
        ASSERT_EQ(index, 0);
        const std::vector<uint8_t> image = Pattern(c.size);
        ASSERT_TRUE(download.SendImage(index, WriteImage("plain.bin", image), BRICK_MODE_FLASH)) << c.size;

        std::vector<uint8_t> assembled;
        for (const BoardPacket& p : Blocks(4)) {
            // A block's value is its offset, so it must equal the bytes assembled so far: no gaps,
            // overlaps or reordering.
            EXPECT_EQ(p.value, assembled.size()) << "blocks follow each other";
            EXPECT_EQ(p.length, p.data.size());
            EXPECT_LE(p.length, c.block);
            assembled.insert(assembled.end(), p.data.begin(), p.data.end());
        }
        // The first block is full size unless the whole image is smaller than one block.
        EXPECT_EQ(Blocks(4).front().length, std::min<uint32_t>(c.block, static_cast<uint32_t>(c.size)));
        EXPECT_EQ(assembled, image) << c.size;
        EXPECT_EQ(host.lines, std::vector<std::string>{"Download Complete :)"});
        EXPECT_EQ(host.itemBar, 0);
    }
}

// Below 256 KiB only the code is sent, up to its last nonzero bytes rounded up to the flash block
// size; the rest below 256 KiB is skipped and everything from 256 KiB on is sent. In the first
// case the last nonzero byte is at 0x2A3F0, its word ends at 0x2A3F4, and the next 4096-byte
// boundary is 0x2B000.
TEST_F(DownloadTest, SkipsTheUserBlockBetweenTheCodeEndAnd256KiB)
{
    const struct {
        const char* name;
        long lastWord;  // -1: nothing but zeros below 256 KiB
        uint16_t mtu;
        uint32_t userStart;
        const char* startLine;
    } cases[] = {
        {"code up to 0x2A3F4, 250-byte blocks", 0x2A3F0, 300, 0x2B000, "Start of user block: 2b000, blocksize=4096"},
        {"no code below 256 KiB", -1, 1500, 0, "Start of user block: 0, blocksize=4096"},
    };
    for (const auto& c : cases) {
        board.received.clear();
        host.lines.clear();
        download.ClearBoards();
        ASSERT_EQ(Announce(3, c.mtu, 4096), 0);
        // 0x41000 bytes: 256 KiB plus one 4096-byte block above it.
        std::vector<uint8_t> image(0x41000, 0);
        if (c.lastWord >= 0) {
            std::fill(image.begin(), image.begin() + c.lastWord, 0x11);
            image[static_cast<size_t>(c.lastWord)] = 0x22;
        }
        std::fill(image.begin() + 0x30000, image.begin() + 0x30010, 0x00);
        // A counting pattern above 256 KiB, so a skipped or misplaced upper block shows in the
        // comparison.
        for (size_t i = 0x40000; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i);
        ASSERT_TRUE(download.SendImage(0, WriteImage("big.bin", image), BRICK_MODE_FLASH)) << c.name;

        EXPECT_EQ(CountLines(host.lines, c.startLine), 1u) << c.name;
        EXPECT_EQ(CountLines(host.lines, "Skipping over User block and ID block."), 1u) << c.name;
        uint32_t below = 0;  // bytes sent below userStart, in order from 0
        // Bytes from 256 KiB on are counted separately and must start exactly at 0x40000.
        uint32_t above = 0x40000;
        for (const BoardPacket& p : Blocks(4)) {
            // No block may overlap the range from userStart up to 256 KiB.
            ASSERT_TRUE(p.value + p.length <= c.userStart || p.value >= 0x40000)
                << c.name << ": block at " << p.value << " reaches into the user block";
            // Each block advances the counter of its own side, so both parts must arrive in order
            // independently.
            uint32_t& next = p.value < 0x40000 ? below : above;
            EXPECT_EQ(p.value, next);
            EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), image.begin() + p.value));
            next += p.length;
        }
        // The lower part ends exactly where the user block starts, and the upper part at the file
        // end, 0x41000.
        EXPECT_EQ(below, c.userStart) << c.name;
        EXPECT_EQ(above, image.size()) << c.name;
    }
}

// 612 bytes go as 512 at offset 0 and 100 at 512; the board reports the second block as fragmented
// once, so the block size halves to 256 and offset 512 is resent, still as 100 bytes because the
// remainder is below the new block size.
TEST_F(DownloadTest, FragmentationHalvesTheBlockButNotAShorterFinalChunk)
{
    ASSERT_EQ(Announce(3), 0);
    bool reported = false;
    board.responder = [&](const BoardPacket& p) -> std::vector<std::vector<uint8_t>> {
        // The flag limits the fragment report to the first send, so the resend is acknowledged
        // normally.
        if (p.code == 4 && p.value == 512 && !reported) {
            reported = true;
            return {Reply(77, 10)};  // any code: status 10 alone counts
        }
        return CScriptedBoard::DefaultAnswer(p);
    };
    ASSERT_TRUE(download.SendImage(0, WriteImage("f.bin", Pattern(612)), BRICK_MODE_FLASH));
    const std::vector<BoardPacket> blocks = Blocks(4);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].length, 512);
    EXPECT_EQ(blocks[1].value, 512u);
    EXPECT_EQ(blocks[1].length, 100);
    EXPECT_EQ(blocks[2].value, 512u);
    EXPECT_EQ(blocks[2].length, 100) << "the chunk stays 100 under the new block of 256";
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Fragmented packet, trying 256 byte block.", "Download Complete :)"}));
}

// The first block's answer is dropped c.lost times, and each loss costs 2500 ms of fake time
// before the resend. Nine losses still succeed on the tenth transmission; ten exhaust the tries,
// so only nine retry lines appear and the transfer aborts.
TEST_F(DownloadTest, LostAcksAreRetriedTenTransmissionsInAll)
{
    const struct {
        int lost;
        bool ok;
        size_t firstBlockSends;
    } cases[] = {{1, true, 2}, {9, true, 10}, {10, false, 10}};
    for (const auto& c : cases) {
        board.received.clear();
        host.lines.clear();
        download.ClearBoards();
        ASSERT_EQ(Announce(3), 0);
        // The responder captures this counter and c by reference, so it is installed anew in every
        // iteration.
        int lost = 0;
        board.responder = [&](const BoardPacket& p) -> std::vector<std::vector<uint8_t>> {
            if (p.code == 4 && p.value == 0 && lost < c.lost) {
                ++lost;
                return {};
            }
            return CScriptedBoard::DefaultAnswer(p);
        };
        // Ticks of the fake clock, which only the downloader's waits advance here.
        const uint32_t start = clock.TickCount();
        EXPECT_EQ(download.SendImage(0, WriteImage("r.bin", Pattern(700)), BRICK_MODE_FLASH), c.ok) << c.lost;
        const uint32_t waited = clock.TickCount() - start;

        size_t firstBlockSends = 0;
        for (const BoardPacket& p : Blocks(4))
            firstBlockSends += p.value == 0;
        EXPECT_EQ(firstBlockSends, c.firstBlockSends) << c.lost;
        EXPECT_EQ(CountLines(host.lines, "No Response, retry block!"), std::min(c.lost, 9)) << c.lost;
        // With one loss the wait is 2500 to 3499 ms, so each lost answer costs 2.5 s plus under a
        // second of other waiting overall.
        EXPECT_GE(waited, static_cast<uint32_t>(c.lost) * 2500u);
        EXPECT_LT(waited, static_cast<uint32_t>(c.lost) * 2500u + 1000u);
        EXPECT_EQ(host.lines.back(), c.ok ? "Download Complete :)" : "Retries failed, abort download!");
        if (!c.ok) {
            // After the abort not even the block at offset 512 goes out: all ten sends are the
            // block at 0.
            EXPECT_EQ(Blocks(4).size(), 10u) << "nothing after the abort";
        }
    }
}

// A board that answers every block with "fragmented" halves the block down
// to 0; from then on nothing is sent and the transfer ends after ten tries.
TEST_F(DownloadTest, BoardThatOnlyReportsFragmentsEndsTheTransfer)
{
    ASSERT_EQ(Announce(3), 0);
    // Every reply carries status 10, whatever was sent.
    board.responder = [](const BoardPacket&) { return std::vector<std::vector<uint8_t>>{Reply(4, 10)}; };
    EXPECT_FALSE(download.SendImage(0, WriteImage("x.bin", Pattern(2000)), BRICK_MODE_FLASH));
    std::vector<uint16_t> lengths;
    for (const BoardPacket& p : Blocks(4))
        lengths.push_back(p.length);
    // Nine sends, each half the length of the one before, starting at 512.
    EXPECT_EQ(lengths, (std::vector<uint16_t>{512, 256, 128, 64, 32, 16, 8, 4, 2}));
    EXPECT_EQ(host.lines.back(), "Retries failed, abort download!");
}

TEST_F(DownloadTest, EncipheredFileReachesTheBoardDeciphered)
{
    ASSERT_EQ(Announce(3), 0);
    const std::vector<uint8_t> plain = Pattern(1300);
    // The file is the image header followed by the enciphered bytes, with one seed per register.
    const std::string path = WriteImage("enc.bin", WriteEncipheredImage(plain, 0xCAFEF00Du, 0, 42));
    ASSERT_TRUE(download.SendImage(0, path, BRICK_MODE_FLASH));
    std::vector<uint8_t> assembled;
    for (const BoardPacket& p : Blocks(4))
        assembled.insert(assembled.end(), p.data.begin(), p.data.end());
    // Only the plain bytes reach the board: the header is not sent and the content arrives
    // deciphered.
    EXPECT_EQ(assembled, plain);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"File is encrypted.", "Download Complete :)"}));
}

// Each of four inputs must fail with exactly one message box and without contacting the board;
// status 1 announces a board that needs a RAM loader.
TEST_F(DownloadTest, RefusedOrMissingFilesSendNothing)
{
    ASSERT_EQ(Announce(1), 0);
    std::vector<uint8_t> refused = WriteEncipheredImage(Pattern(100), 1, 2, 3);
    // The value 1 at offset 80 makes the header reader classify the file as refused (see
    // ImageFile.HeaderKinds).
    refused[80] = 1;
    const std::vector<uint8_t> cutHeader(refused.begin(), refused.begin() + 50);
    const struct {
        const char* name;
        std::string path;
        int mode;
        const char* box;
    } cases[] = {
        {"value 1 at offset 80", WriteImage("refused.bin", refused), BRICK_MODE_FLASH, "Encrypted BIN File"},
        {"file ends inside its header", WriteImage("cut.bin", cutHeader), BRICK_MODE_RAM, "Encrypted BIN File"},
        {"missing file", tree.Path("none.bin"), BRICK_MODE_FLASH, "Could not open file!"},
        {"no RAM loader named", "", BRICK_MODE_RAM, "Could not open file!"},
    };
    for (const auto& c : cases) {
        // Boxes accumulate across cases, so each case compares against the count before it.
        const size_t boxes = ui.MessageBoxes().size();
        EXPECT_FALSE(download.SendImage(0, c.path, c.mode)) << c.name;
        ASSERT_EQ(ui.MessageBoxes().size(), boxes + 1) << c.name;
        EXPECT_EQ(ui.MessageBoxes().back().text, c.box) << c.name;
    }
    // The board reads its socket only when serviced, so this collects anything the failed calls
    // might have sent before checking that nothing arrived.
    board.Service();
    EXPECT_TRUE(board.received.empty());
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(DownloadTest, EmptyImageSendsNothingAndCompletes)
{
    ASSERT_EQ(Announce(3), 0);
    // A zero-byte plain file counts as success with no block sent.
    EXPECT_TRUE(download.SendImage(0, WriteImage("empty.bin", {}), BRICK_MODE_FLASH));
    board.Service();
    EXPECT_TRUE(board.received.empty());
    EXPECT_EQ(host.lines, std::vector<std::string>{"Download Complete :)"});
}

// Each case feeds one datagram straight to HandleReply on a new downloader, so flags, lines and
// table start empty. Status 10 sets Fragmented whatever the code, even on an info reply that then
// adds no board; a reply shorter than the eight-byte header changes nothing.
TEST_F(DownloadTest, ReplyHandler)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        bool blockAcked, xmemAcked, fragmented;
        std::vector<std::string> lines;
        int boards;
    };
    const Case cases[] = {
        {"info with length 0", Reply(1, 3, 0, 1500), false, false, false, {}, 0},
        {"status 10, code 1", InfoReply(10, 1500, 0, "HVAC:"), false, false, true, {}, 0},
        {"status 10, code 4", Reply(4, 10), false, false, true, {}, 0},
        {"status 10, code 3", Reply(3, 10), false, false, true, {}, 0},
        {"header cut short", std::vector<uint8_t>{4, 6, 0, 0, 0}, false, false, false, {}, 0},
        {"RAM block accepted", Reply(2, 6), true, false, false, {}, 0},
        {"RAM block refused", Reply(2, 0), false, false, false, {"Error downloading to RAM."}, 0},
        {"flash block refused", Reply(4, 7), false, false, false, {"Error writing to FLASH."}, 0},
        {"XMEM accepted", Reply(3, 6), false, true, false, {}, 0},
        {"XMEM refused", Reply(3, 1), false, false, false, {"Error: Board rejected XMEM alloc request."}, 0},
        {"rebooting", Reply(6, 0), false, false, false, {"Board at 10.1.2.3 is rebooting."}, 0},
        {"run answer", Reply(5, 6), false, false, false, {}, 0},
        {"unknown code", Reply(99, 6), false, false, false, {}, 0},
        {"info", InfoReply(3, 1500, 0, "POOL:1"), false, false, false, {}, 1},
    };
    for (const Case& c : cases) {
        CDownload fresh(&host);
        host.lines.clear();
        // The address text appears in the rebooting line and the port ends up in the board record.
        fresh.HandleReply(c.reply.data(), c.reply.size(), "10.1.2.3", 3000);
        EXPECT_EQ(fresh.BlockAcked(), c.blockAcked) << c.name;
        EXPECT_EQ(fresh.XmemAcked(), c.xmemAcked) << c.name;
        EXPECT_EQ(fresh.Fragmented(), c.fragmented) << c.name;
        EXPECT_EQ(host.lines, c.lines) << c.name;
        EXPECT_EQ(fresh.GetBoardCount(), c.boards) << c.name;
    }
}

// Status 9 sets bootloaderInXmem, 1 needsBootloader and 3 loaderRunning. The mtu is the value's
// low 16 bits and the flash block size its high 16, with 0 giving 512; a value of 0xFFFFFFFF gives
// 65535 for both. The id is read in full even without a terminating zero.
TEST_F(DownloadTest, BoardInformationFields)
{
    const struct {
        const char* name;
        std::vector<uint8_t> reply;
        IPList expected;
    } cases[] = {
        {"bootloader in XMEM", InfoReply(9, 1500, 0, "LIGHT:3.2"),
         {"LIGHT:3.2", "127.0.0.1", 1500, false, true, false, 4000, 512}},
        {"needs a bootloader", InfoReply(1, 300, 4096, "HVAC:"),
         {"HVAC:", "127.0.0.1", 300, true, false, false, 4000, 4096}},
        {"RAM loader, text without its zero", Reply(1, 3, 5, 0xFFFFFFFFu, "SERIAL:x"),
         {"SERIAL:x", "127.0.0.1", 65535, false, false, true, 4000, 65535}},
    };
    for (const auto& c : cases) {
        CDownload fresh(&host);
        fresh.HandleReply(c.reply.data(), c.reply.size(), "127.0.0.1", 4000);
        ASSERT_EQ(fresh.GetBoardCount(), 1) << c.name;
        const IPList& b = fresh.GetBoard(0);
        EXPECT_EQ(b.id, c.expected.id) << c.name;
        EXPECT_EQ(b.address, c.expected.address) << c.name;
        EXPECT_EQ(b.mtu, c.expected.mtu) << c.name;
        EXPECT_EQ(b.needsBootloader, c.expected.needsBootloader) << c.name;
        EXPECT_EQ(b.bootloaderInXmem, c.expected.bootloaderInXmem) << c.name;
        EXPECT_EQ(b.loaderRunning, c.expected.loaderRunning) << c.name;
        EXPECT_EQ(b.port, c.expected.port) << c.name;
        EXPECT_EQ(b.flashBlockSize, c.expected.flashBlockSize) << c.name;
        EXPECT_EQ(fresh.FindBoard(Loopback()), 0) << c.name;
        // FindBoard gives -1 for an address not in the table, here 127.0.0.2.
        EXPECT_EQ(fresh.FindBoard(htonl(0x7F000002)), -1) << c.name;
    }
}

// The greeting (command 127 and its 100 ms pause) goes to a board once; a
// later answer from the same address replaces its record.
TEST_F(DownloadTest, SecondAnswerReplacesTheRecordWithoutAnotherGreeting)
{
    const std::vector<uint8_t> first = InfoReply(9, 1500, 0, "HUNTER:1");
    const std::vector<uint8_t> second = InfoReply(3, 600, 1024, "HUNTER:loader");
    uint32_t before = clock.TickCount();
    download.HandleReply(first.data(), first.size(), "127.0.0.1", 5000);
    // The first answer from an address costs exactly the 100 ms pause of fake time.
    EXPECT_EQ(clock.TickCount() - before, 100u);
    before = clock.TickCount();
    download.HandleReply(second.data(), second.size(), "127.0.0.1", 5001);
    // No time passes for the second answer, so no greeting was sent again.
    EXPECT_EQ(clock.TickCount(), before);
    ASSERT_EQ(download.GetBoardCount(), 1);
    EXPECT_EQ(download.GetBoard(0).id, "HUNTER:loader");
    EXPECT_TRUE(download.GetBoard(0).loaderRunning);
    EXPECT_EQ(download.GetBoard(0).port, 5001);
    EXPECT_EQ(download.GetBoard(0).flashBlockSize, 1024);
}

TEST_F(DownloadTest, OversizedDatagramIsTakenAndDropped)
{
    download.PingBoards("127.0.0.1", false, false);
    // 700 id bytes make a 709-byte datagram: the 8-byte header, the text and its zero.
    std::vector<uint8_t> big = InfoReply(3, 1500, 0, std::string(700, 'A'));
    board.SendTo(download.GetLocalPort(), big);
    // True because a datagram was read, yet no board is added.
    EXPECT_TRUE(download.PollReply());
    EXPECT_EQ(download.GetBoardCount(), 0);
    // The oversized datagram was consumed rather than left queued.
    EXPECT_FALSE(download.PollReply());
}

// A status-9 board starts its loader from XMEM, so no loader path is given and the sequence is run
// command, flash blocks, reboot.
TEST_F(DownloadTest, ProgramsABoardStartingItsLoaderFromXmemFlash)
{
    const int index = Announce(9);
    ASSERT_EQ(index, 0);
    const std::string path = WriteImage("HVAC.BIN", Pattern(1500));
    ASSERT_TRUE(download.ProgramBoard("", path, index, false));
    board.Service();  // the reboot command is the last thing sent
    EXPECT_EQ(Codes(), (std::vector<uint8_t>{5, 4, 6}));
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Sent RAM Loader Run command to target!", "Looking for RAM loader.",
                                                   "Sent ping to 127.0.0.1", "RAM Loader found.",
                                                   "Download Complete :)", "Sent Reboot command to target!"}));
    // The table is emptied once the board has been told to reboot.
    EXPECT_EQ(download.GetBoardCount(), 0);
    // After reloading the settings, the ROM File entry holds the firmware path.
    NvReloadSettings();
    EXPECT_EQ(NvGetSetting("Settings", "ROM File"), path);
}

TEST_F(DownloadTest, SendsTheRamLoaderFirstToABoardThatNeedsIt)
{
    // Status 1 with mtu 300: loader size, RAM blocks, run, flash blocks, reboot.
    ASSERT_EQ(Announce(1, 300), 0);
    const std::vector<uint8_t> loader = Pattern(600);
    ASSERT_TRUE(download.ProgramBoard(WriteImage("loader.bin", loader), WriteImage("fw.bin", Pattern(700)), 0, false));
    board.Service();
    EXPECT_EQ(Codes(), (std::vector<uint8_t>{3, 2, 5, 4, 6}));
    // The size request carries the loader's length, 600 bytes.
    EXPECT_EQ(Blocks(3).at(0).value, loader.size());
    // 600 bytes in 250-byte blocks: 250, 250 and 100.
    EXPECT_EQ(Blocks(2).size(), 3u) << "250-byte blocks for mtu 300";
    // 700 bytes in 512-byte blocks: 512 and 188.
    EXPECT_EQ(Blocks(4).size(), 2u) << "the running loader answered with mtu 1500";
}

TEST_F(DownloadTest, ProgrammingStopsWhereTheBoardFailsIt)
{
    struct Case {
        const char* name;
        uint8_t status;
        CScriptedBoard::Responder responder;
        const char* lastLine;
    };
    // First a status-9 board ignores the run command, then a status-1 board refuses the size
    // request; neither receives flash blocks or a reboot.
    const Case cases[] = {
        {"loader never starts", 9,
         [](const BoardPacket& p) {
             return p.code == 5 ? std::vector<std::vector<uint8_t>>{} : CScriptedBoard::DefaultAnswer(p);
         },
         "Error - Ram Loader not found."},
        {"XMEM refused", 1,
         [](const BoardPacket& p) {
             return p.code == 3 ? std::vector<std::vector<uint8_t>>{Reply(3, 0)} : CScriptedBoard::DefaultAnswer(p);
         },
         "Failed to get XMem size ack!"},
    };
    for (const Case& c : cases) {
        board.received.clear();
        host.lines.clear();
        download.ClearBoards();
        ASSERT_EQ(Announce(c.status), 0);
        board.responder = c.responder;
        EXPECT_FALSE(download.ProgramBoard(WriteImage("l.bin", Pattern(300)), WriteImage("f.bin", Pattern(300)), 0,
                                           false))
            << c.name;
        EXPECT_EQ(host.lines.back(), c.lastLine) << c.name;
        EXPECT_TRUE(Blocks(4).empty()) << c.name;
        EXPECT_TRUE(Blocks(6).empty()) << c.name;
    }
}

// After the run command the RAM loader is looked for in 14 rounds, each with
// one loader query: a loader that first answers the 14th query is found, one
// that never answers is given up after the 14th.
TEST_F(DownloadTest, RamLoaderIsLookedForInFourteenRounds)
{
    struct Case {
        const char* name;
        int answeredQuery;  // 0: none
        bool found;
    };
    const Case cases[] = {
        {"the loader answers the 14th query", 14, true},
        {"the loader never answers", 0, false},
    };
    // Loader queries go to the scripted board's port, so the responder sees and counts them as
    // code 1 packets.
    download.SetLoaderPort(board.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.received.clear();
        host.lines.clear();
        download.ClearBoards();
        // The previous case's responder refers to that case's run and queries, which no longer
        // exist; the default answers anything sent while announcing.
        board.responder = [](const BoardPacket& p) { return CScriptedBoard::DefaultAnswer(p); };
        ASSERT_EQ(Announce(9), 0);
        bool run = false;
        int queries = 0;
        board.responder = [&](const BoardPacket& p) -> std::vector<std::vector<uint8_t>> {
            if (p.code == 5) {
                run = true;
                return {};
            }
            if (p.code != 1)
                return CScriptedBoard::DefaultAnswer(p);
            // Only queries after the run command count; with answeredQuery 0 nothing matches,
            // since the count is at least 1.
            if (run && ++queries == c.answeredQuery)
                return {InfoReply(3, 1500, 4096, "HVAC: loader")};
            return {};
        };

        EXPECT_EQ(download.ProgramBoard("", WriteImage("f.bin", Pattern(300)), 0, false), c.found);
        board.Service();

        // Both cases see 14 queries: the found case stops after the answer to the 14th, the other
        // gives up after it.
        EXPECT_EQ(queries, 14);
        EXPECT_EQ(CountLines(host.lines, "RAM Loader found."), c.found ? 1u : 0u);
        EXPECT_EQ(CountLines(host.lines, "Error - Ram Loader not found."), c.found ? 0u : 1u);
        EXPECT_EQ(Blocks(4).empty(), !c.found);
    }
}

// A file that cannot be read whole is not sent in part: nothing of it goes
// out, the board is not rebooted and programming fails. Both files shrink
// at a real moment between measuring and reading: the RAM loader while the
// board reserves its RAM, the firmware once its header has been read.
TEST_F(DownloadTest, FileThatCannotBeReadWholeIsNotSent)
{
    const std::string loader = WriteImage("loader.bin", Pattern(3000));
    ASSERT_EQ(Announce(1), 0);
    // The size request already carries the measured 3000 bytes; the file shrinks to 700 before it
    // is read.
    board.responder = [&](const BoardPacket& p) {
        if (p.code == 3)
            std::filesystem::resize_file(loader, 700);
        return CScriptedBoard::DefaultAnswer(p);
    };
    EXPECT_FALSE(download.ProgramBoard(loader, WriteImage("fw.bin", Pattern(300)), 0, false));
    board.Service();
    ASSERT_EQ(Blocks(3).size(), 1u);
    EXPECT_EQ(Blocks(3)[0].value, 3000u);
    EXPECT_EQ(Codes(), std::vector<uint8_t>{3}) << "RAM blocks, the run command or the reboot went out";
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Sent RAM Loader Size to target!", "Failed to read full file."}));

    // The firmware: a host that cuts the file when the downloader says it
    // read an enciphered header.
    struct CCuttingHost : updatetest::CRecordingHost {
        using CRecordingHost::CRecordingHost;
        // Cuts the file to 104 + 700 bytes, leaving 700 of the 3000 enciphered bytes, right after
        // the header has been read.
        void AddLine(const std::string& text) override
        {
            if (text == "File is encrypted.")
                std::filesystem::resize_file(path, 104 + 700);
            CRecordingHost::AddLine(text);
        }
        std::string path;
    } cutting(updatetest::MakeEntry(2));
    cutting.path = WriteImage("enc.bin", WriteEncipheredImage(Pattern(3000), 1, 2, 3));
    // A second downloader reports to the cutting host; Announce cannot be used because it works on
    // the fixture's downloader.
    CDownload second(&cutting);
    board.received.clear();
    // Restores the default answers so the shrinking responder no longer runs.
    board.responder = [](const BoardPacket& p) { return CScriptedBoard::DefaultAnswer(p); };
    second.PingBoards("127.0.0.1", false, false);
    board.SendTo(second.GetLocalPort(), InfoReply(3, 1500, 4096, "HVAC:2.1"));
    for (int i = 0; i < 10 && second.GetBoardCount() == 0; ++i)
        second.PollReply();
    ASSERT_EQ(second.FindBoard(Loopback()), 0);
    EXPECT_FALSE(second.ProgramBoard("", cutting.path, 0, false));
    board.Service();
    EXPECT_TRUE(Blocks(4).empty()) << "part of the firmware was flashed";
    EXPECT_TRUE(Blocks(6).empty()) << "the board was rebooted";
    EXPECT_EQ(cutting.lines, (std::vector<std::string>{"File is encrypted.", "Failed to read full file."}));
}

TEST_F(DownloadTest, ProgramBoardNeedsABoardInTheTable)
{
    // An empty table fails with a message box.
    EXPECT_FALSE(download.ProgramBoard("", WriteImage("f.bin", Pattern(10)), 0, false));
    ASSERT_EQ(ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(ui.MessageBoxes()[0].text, "No boxes in list, run search first.");
    ASSERT_EQ(Announce(3), 0);
    // An index past the table fails without another box.
    EXPECT_FALSE(download.ProgramBoard("", "", 1, false)) << "index beyond the table";
    EXPECT_EQ(ui.MessageBoxes().size(), 1u);
}

}  // namespace
