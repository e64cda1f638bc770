/*
 * Finds boards and flashes them over UDP. Queries go out with a common packet header, and
 * HandleReply turns the answers into the m_boards table and into the m_blockAcked, m_fragmented
 * and m_xmemAcked flags. The wait loops in ProgramBoard, WaitForXmemAck and SendBlocks read those
 * flags after each PollReply. ProgramBoard sends the RAM loader image unless it is already in
 * XMEM, runs it, and pings until the board reports a running loader. It then sends the flash image
 * block by block, each block needing an acknowledgement, and sends a reboot. The socket is created
 * by the first SendCommand, so PollReply finds nothing until something has been sent.
 */
#include "brick/Download.h"

#include "brick/BlockSize.h"
#include "brick/FirmwareKeystream.h"
#include "brick/ImageFile.h"
#include "common/DottedAddress.h"
#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Inet.h"
#include "platform/Settings.h"
#include "ui/Dialog.h"
#include "update/UpdateHost.h"
#include "update/WindowAliveSink.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr const char* kBoxCaption = "NVUPDATE";
// Each transmission of a block waits up to this long, so a block that is never answered aborts
// after about 10 × 2.5 s = 25 s.
constexpr uint32_t kBlockWaitMs = 2500;
// Counts every send of a block including the first: one send and up to nine resends. A
// fragmentation report starts a new send without using one up.
constexpr int kBlockTransmissions = 10;
// A block wait ends early when a reply arrives; the slice only bounds how
// long window messages wait between pumps.
constexpr uint32_t kBlockWaitSliceMs = 20;
// The waits for a board's answers, as times on the clock (a count of short
// sleeps stretches wherever a sleep lasts a timer tick longer than asked):
// the XMEM allocation's acknowledgement (249 polls of 5 ms); the RAM loader
// search, 14 rounds of a 500 ms pause, a loader query and 99 polls of 20 ms.
constexpr uint32_t kXmemAckWaitMs = 1245;
// With the pause, the whole search lasts at most about 14 × (500 + 1980) ms, roughly 35 s.
constexpr int kLoaderSearchRounds = 14;
constexpr uint32_t kLoaderSearchPauseMs = 500;
constexpr uint32_t kLoaderSearchRoundMs = 1980;

// The board's header fields are little-endian, low byte first.
void PutLe16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void ShowBox(const std::string& text)
{
    NvMessageBox(text, kBoxCaption, MB_OK);
}

// Fills the first 8 bytes of a header: code, status 0, payload length at byte 2 and the 32-bit
// value (a size or an offset) at byte 4.
void MakeCommand(uint8_t out[kBrickPacketHeaderSize], uint8_t code, uint16_t length, uint32_t value)
{
    out[0] = code;
    out[1] = 0;
    PutLe16(out + 2, length);
    PutLe32(out + 4, value);
}

}  // namespace

// updateDlg may be null; Log and Progress then do nothing.
CDownload::CDownload(CUpdateHost* updateDlg) : m_updateDlg(updateDlg) {}

CDownload::~CDownload()
{
    // Only a socket that SendCommand managed to create and bind is ever closed.
    if (m_socketCreated)
        NvCloseSocket(m_socket);
}

void CDownload::Log(const std::string& line)
{
    if (m_updateDlg)
        m_updateDlg->AddLine(line);
}

void CDownload::Progress(uint32_t done, uint32_t total)
{
    if (m_updateDlg)
        m_updateDlg->SetItemProgress(done, total);
}

// The wait loops call this so the window stays responsive while they wait.
void CDownload::Pump()
{
    // A quit met here stays posted for the outermost loop.
    NvPumpWaitingMessages();
}

// The first call creates one non-blocking socket bound to any address and a system-chosen port, so
// every reply comes back to the same local port. If creating or binding fails, nothing is kept and
// the next call tries again.
bool CDownload::SendCommand(const std::string& address, int port, const uint8_t* packet, int count, bool broadcast)
{
    if (!m_socketCreated) {
        const NvSocket s = NvCreateUdpSocket();
        if (s == kNoSocket)
            return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = 0;
        if (!NvBind(s, local) || !NvSetBlocking(s, false)) {
            NvCloseSocket(s);
            return false;
        }
        m_socket = s;
        m_socketCreated = true;
    }
    // Set on every call because broadcasts and unicasts share this one socket.
    NvSetBroadcast(m_socket, broadcast);
    if (broadcast)
        return NvSendBroadcast(m_socket, packet, count, static_cast<uint16_t>(port)) == count;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Without broadcast, address must be a dotted IPv4 text or nothing is sent.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return false;
    return NvSendTo(m_socket, packet, count, to) == count;
}

// announce only adds the success line to the log; a failure is always logged.
void CDownload::PingBoards(const std::string& address, bool announce, bool broadcast)
{
    uint8_t query[kBrickPacketHeaderSize];
    MakeCommand(query, BRICK_CMD_QUERY, 0, 0);
    if (!SendCommand(address, m_loaderPort, query, sizeof query, broadcast))
        Log("Failed to transmit Ping query command!");
    else if (announce)
        Log("Sent ping to " + address);
}

// True whenever a datagram was taken, even one that was dropped. False when none was waiting or
// there is no socket yet, which the callers take as the cue to wait.
bool CDownload::PollReply()
{
    if (!m_socketCreated)
        return false;
    uint8_t buffer[kBrickMaxReplySize];
    sockaddr_in from{};
    const int size = NvRecvFrom(m_socket, buffer, sizeof buffer, &from);
    if (size < 0)
        return false;
    // Larger than any reply: taken (so it cannot block the queue) and dropped.
    if (static_cast<size_t>(size) > sizeof buffer)
        return true;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    HandleReply(buffer, static_cast<size_t>(size), text, ntohs(from.sin_port));
    return true;
}

void CDownload::HandleReply(const uint8_t* data, size_t size, const std::string& fromAddress, int fromPort)
{
    // Every reply carries the whole header.
    if (size < kBrickPacketHeaderSize)
        return;
    const uint8_t code = data[0];
    const uint8_t status = data[1];
    // A fragmentation report sets the flag whatever command it answers; only SendBlocks acts on
    // it.
    if (status == BRICK_STATUS_FRAGMENTED) {
        m_fragmented = true;
        return;
    }
    switch (code) {
    // A query answer with a zero length field is ignored. Otherwise mtu is read from bytes 4–5 and
    // the flash block size from bytes 6–7, and the ID text runs to its first NUL or to the end of
    // the datagram: a payload "ABC\0xyz" gives "ABC".
    case BRICK_CMD_QUERY: {
        if (GetLe16(data + 2) == 0)
            return;
        IPList board;
        const char* text = reinterpret_cast<const char*>(data + kBrickPacketHeaderSize);
        const size_t room = size - kBrickPacketHeaderSize;
        const void* zero = std::memchr(text, 0, room);
        board.id.assign(text, zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : room);
        board.address = fromAddress;
        board.port = fromPort;
        board.mtu = GetLe16(data + 4);
        board.flashBlockSize = FlashBlockSizeFromField(GetLe16(data + 6));
        board.needsBootloader = status == BRICK_STATUS_NEEDS_BOOTLOADER;
        board.bootloaderInXmem = status == BRICK_STATUS_BOOTLOADER_IN_XMEM;
        board.loaderRunning = status == BRICK_STATUS_LOADER_RUNNING;
        // Boards are matched by address alone. A known board's record is replaced whole, port
        // included, and no hello is sent to it again.
        for (IPList& known : m_boards) {
            if (known.address == board.address) {
                known = board;
                return;
            }
        }
        // Only a new board gets NEW_BOARD at the loader port, followed by a 100 ms sleep that
        // blocks this thread.
        m_boards.push_back(board);
        uint8_t hello[kBrickPacketHeaderSize];
        MakeCommand(hello, BRICK_CMD_NEW_BOARD, 0, 0);
        SendCommand(fromAddress, m_loaderPort, hello, sizeof hello, false);
        SleepMs(100);
        return;
    }
    // Any status other than accepted only logs. The flag stays false, so SendBlocks waits out its
    // time and resends.
    case BRICK_CMD_RAM_BLOCK:
    case BRICK_CMD_FLASH_BLOCK:
        if (status == BRICK_STATUS_ACCEPTED)
            m_blockAcked = true;
        else
            Log(code == BRICK_CMD_RAM_BLOCK ? "Error downloading to RAM." : "Error writing to FLASH.");
        return;
    case BRICK_CMD_XMEM_SIZE:
        if (status == BRICK_STATUS_ACCEPTED)
            m_xmemAcked = true;
        else
            Log("Error: Board rejected XMEM alloc request.");
        return;
    case BRICK_CMD_REBOOT: {
        char line[64 + INET_ADDRSTRLEN];
        std::snprintf(line, sizeof line, "Board at %s is rebooting.", fromAddress.c_str());
        Log(line);
        return;
    }
    default:
        return;
    }
}

// ProgramBoard clears the table after a reboot, so the next run needs a fresh search.
void CDownload::ClearBoards()
{
    m_boards.clear();
}

// Entries whose address text does not parse are skipped; -1 when nothing matches.
int CDownload::FindBoard(uint32_t addressNetworkOrder) const
{
    for (size_t i = 0; i < m_boards.size(); ++i) {
        uint8_t octets[4];
        if (!ParseDottedAddress(m_boards[i].address, "", octets, nullptr))
            continue;
        uint32_t address = 0;
        // Copying the octets in order gives network order whatever the host's byte order.
        std::memcpy(&address, octets, 4);  // octets[0] first: network order
        if (address == addressNetworkOrder)
            return static_cast<int>(i);
    }
    return -1;
}

uint16_t CDownload::GetLocalPort() const
{
    sockaddr_in local{};
    if (!m_socketCreated || !NvLocalAddress(m_socket, &local))
        return 0;
    return ntohs(local.sin_port);
}

// Goes to the board's own address and port, not to m_loaderPort; data is not read when length is
// 0.
bool CDownload::SendPacket(const IPList& board, uint8_t code, uint16_t length, uint32_t value, const uint8_t* data)
{
    std::unique_ptr<uint8_t[]> packet(new uint8_t[kBrickPacketHeaderSize + length]);
    MakeCommand(packet.get(), code, length, value);
    if (length > 0)
        std::memcpy(packet.get() + kBrickPacketHeaderSize, data, length);
    return SendCommand(board.address, board.port, packet.get(), static_cast<int>(kBrickPacketHeaderSize + length),
                       false);
}

int CDownload::FindRunningLoader(const std::string& address) const
{
    for (size_t i = 0; i < m_boards.size(); ++i) {
        if (m_boards[i].address == address && m_boards[i].loaderRunning)
            return static_cast<int>(i);
    }
    return -1;
}

// force sends the RAM loader even when the board reports it in XMEM. A board whose loader already
// runs goes straight to flashing.
bool CDownload::ProgramBoard(const std::string& loaderPath, const std::string& imagePath, int index, bool force)
{
    if (m_boards.empty()) {
        ShowBox("No boxes in list, run search first.");
        return false;
    }
    if (index < 0 || index >= GetBoardCount())
        return false;
    // A copy: replies handled while we wait may replace or add records.
    const std::string address = m_boards[static_cast<size_t>(index)].address;
    if (!m_boards[static_cast<size_t>(index)].loaderRunning) {
        const IPList& board = m_boards[static_cast<size_t>(index)];
        if (!board.bootloaderInXmem || force) {
            if (!SendImage(index, loaderPath, BRICK_MODE_RAM))
                return false;
        }
        // m_boards is indexed again because SendImage handles replies that may add records to it.
        if (SendPacket(m_boards[static_cast<size_t>(index)], BRICK_CMD_RUN, 0, 0, nullptr))
            Log("Sent RAM Loader Run command to target!");
        else
            Log("Failed to transmit RUN command!");

        Log("Looking for RAM loader.");
        int found = -1;
        // Each round pauses, pings the board by unicast (logging only the first ping), then
        // watches for up to 1980 ms for its record to show a running loader.
        for (int round = 0; round < kLoaderSearchRounds && found < 0; ++round) {
            KeepWindowAliveFor(kLoaderSearchPauseMs);
            PingBoards(address, round == 0, false);
            const uint32_t pinged = GetTickCountMs();
            // The table is checked before each poll, so a loader found in the previous pass ends
            // the round at once.
            for (uint32_t elapsed = 0; elapsed < kLoaderSearchRoundMs; elapsed = ElapsedMs(pinged)) {
                found = FindRunningLoader(address);
                if (found >= 0)
                    break;
                Pump();
                if (!PollReply()) {
                    const uint32_t left = kLoaderSearchRoundMs - elapsed;
                    WaitForReply(left < kBlockWaitSliceMs ? left : kBlockWaitSliceMs);
                }
            }
        }
        if (found < 0) {
            Log("Error - Ram Loader not found.");
            return false;
        }
        Log("RAM Loader found.");
        // The flash image goes to the entry that reported the running loader.
        index = found;
    }
    if (!SendImage(index, imagePath, BRICK_MODE_FLASH))
        return false;
    // The image path is stored only once the flash image has gone through.
    NvWriteProfileString("Settings", "ROM File", imagePath);
    if (SendPacket(m_boards[static_cast<size_t>(index)], BRICK_CMD_REBOOT, 0, 0, nullptr))
        Log("Sent Reboot command to target!");
    else
        Log("Failed to transmit Reboot command!");
    ClearBoards();
    return true;
}

bool CDownload::WaitForXmemAck()
{
    // Cleared first so an acknowledgement from an earlier allocation cannot count.
    m_xmemAcked = false;
    const uint32_t start = GetTickCountMs();
    for (uint32_t elapsed = 0; elapsed < kXmemAckWaitMs; elapsed = ElapsedMs(start)) {
        if (!PollReply()) {
            const uint32_t left = kXmemAckWaitMs - elapsed;
            WaitForReply(left < kBlockWaitSliceMs ? left : kBlockWaitSliceMs);
        }
        if (m_xmemAcked)
            break;
        Pump();
    }
    return m_xmemAcked;
}

// Files over 4 GiB are refused. For an enciphered image the file position stays after the header
// and the header is left out of the size; a plain image is rewound so its first bytes are sent
// too.
bool CDownload::SendImage(int index, const std::string& path, int mode)
{
    if (index < 0 || index >= GetBoardCount())
        return false;
    // A copy: the table may change under the replies handled below.
    const IPList board = m_boards[static_cast<size_t>(index)];

    CHostFile file;
    if (path.empty() || !file.Open(path, NV_OPEN_READ, NV_SHARE_ALL)) {
        ShowBox("Could not open file!");
        return false;
    }
    uint64_t fileSize = 0;
    if (!file.Size(&fileSize) || fileSize > 0xFFFFFFFFull) {
        ShowBox("Could not open file!");
        return false;
    }

    uint8_t header[kImageHeaderSize];
    uint32_t headerRead = 0;
    if (!file.Read(header, sizeof header, &headerRead))
        headerRead = 0;
    uint32_t seeds[3] = {};
    const ImageHeaderKind kind = ReadImageHeader(header, headerRead, seeds);
    if (kind == ImageHeaderKind::Refused) {
        ShowBox("Encrypted BIN File");
        return false;
    }
    CFirmwareKeystream keystream;
    uint32_t expected = static_cast<uint32_t>(fileSize);
    if (kind == ImageHeaderKind::Enciphered) {
        keystream.Seed(seeds[0], seeds[1], seeds[2]);
        Log("File is encrypted.");
        expected -= kImageHeaderSize;
    } else {
        file.Seek(0, NV_SEEK_BEGIN, nullptr);
    }

    // Only the RAM loader is announced by size, and its blocks are sent only after the board
    // accepts that size.
    if (mode == BRICK_MODE_RAM) {
        uint8_t command[kBrickPacketHeaderSize];
        MakeCommand(command, BRICK_CMD_XMEM_SIZE, 0, expected);
        if (SendCommand(board.address, board.port, command, sizeof command, false))
            Log("Sent RAM Loader Size to target!");
        else
            Log("Failed to transmit RAM size command!");
        if (!WaitForXmemAck()) {
            Log("Failed to get XMem size ack!");
            return false;
        }
    }

    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[expected > 0 ? expected : 1]);
    if (!image) {
        Log("Failed to read full file.");
        return false;
    }
    uint32_t length = 0;
    // Stops when the image is complete, a read fails or a read returns nothing.
    while (length < expected) {
        uint32_t done = 0;
        if (!file.Read(image.get() + length, expected - length, &done) || done == 0)
            break;
        length += done;
    }
    file.Close();
    // Part of an image flashed and reported complete would leave the board
    // with broken firmware while the update carries on as a success.
    if (length < expected) {
        Log("Failed to read full file.");
        return false;
    }
    // The whole image is deciphered in memory, after reading and before any block is sent.
    if (kind == ImageHeaderKind::Enciphered)
        keystream.Apply(image.get(), length);

    if (!SendBlocks(board, image.get(), length, mode))
        return false;
    Log("Download Complete :)");
    Progress(0xFFFFFFFFu, 100);  // -1 of 100: the bar shows 0
    return true;
}

// Returns as soon as a datagram is waiting. With no socket, or when the wait fails, it sleeps the
// full time instead, so the loops still advance on the clock.
void CDownload::WaitForReply(uint32_t ms)
{
    if (!m_socketCreated || NvWaitReadable(m_socket, ms) < 0)
        SleepMs(ms);
}

bool CDownload::SendBlocks(const IPList& board, const uint8_t* image, uint32_t length, int mode)
{
    // mtu 1500 gives 512-byte blocks. The user block is looked for only in flash mode and only
    // when the image is larger than 256 KiB.
    uint32_t block = static_cast<uint32_t>(BlockSizeForMtu(board.mtu));
    uint32_t userStart = kNoUserBlock;
    if (mode == BRICK_MODE_FLASH && length > kUserBlockEnd) {
        userStart = FindUserStart(image, length, board.flashBlockSize);
        char line[80];
        std::snprintf(line, sizeof line, "Start of user block: %x, blocksize=%d", userStart, board.flashBlockSize);
        Log(line);
    }

    uint32_t offset = 0;
    uint32_t remaining = length;
    while (remaining > 0) {
        // NextChunkSize ends a chunk exactly at userStart, so offset lands on it and the skip
        // below starts there.
        uint32_t chunk = NextChunkSize(offset, remaining, block, userStart);
        // The board keeps its user block and ID block: never sent.
        if (userStart <= offset && offset < kUserBlockEnd) {
            Log("Skipping over User block and ID block.");
            const uint32_t skip = kUserBlockEnd - offset;
            if (skip >= remaining)
                break;
            remaining -= skip;
            offset = kUserBlockEnd;
            continue;
        }
        // 64-bit so offset × 100 cannot overflow. Halfway gives 50, shown as 500000 of 1000000.
        const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(offset) * 100 / length);
        Progress(percent * 10000, 1000000);

        // Cleared for each block so a reply to an earlier block cannot count for this one.
        m_blockAcked = false;
        m_fragmented = false;
        int transmissionsLeft = kBlockTransmissions;
        for (;;) {
            // A block of 0 bytes is never sent, so no reply can be its answer;
            // only the time limit ends such an attempt.
            const bool sent = chunk > 0;
            // mode is sent as the command code. A failed send is only logged, and its wait still
            // uses up a transmission.
            if (sent && !SendPacket(board, static_cast<uint8_t>(mode), static_cast<uint16_t>(chunk), offset,
                                    image + offset))
                Log("Failed to transmit block!");
            const uint32_t sentTick = GetTickCountMs();
            bool accepted = false;
            bool fragmented = false;
            for (uint32_t elapsed = 0; elapsed < kBlockWaitMs; elapsed = ElapsedMs(sentTick)) {
                const bool took = PollReply();
                Pump();
                if (sent && m_blockAcked) {
                    accepted = true;
                    break;
                }
                if (sent && m_fragmented) {
                    // For example, 512 becomes 256, and 250 becomes 125 and then 124. Only the
                    // chunk shrinks; the rest of the block follows in later chunks, since offset
                    // advances by chunk.
                    block = HalveBlockSize(block);
                    if (block < chunk)
                        chunk = block;
                    char line[64];
                    std::snprintf(line, sizeof line, "Fragmented packet, trying %u byte block.", block);
                    Log(line);
                    fragmented = true;
                    break;
                }
                if (!took) {
                    const uint32_t left = kBlockWaitMs - elapsed;
                    WaitForReply(left < kBlockWaitSliceMs ? left : kBlockWaitSliceMs);
                }
            }
            if (fragmented) {
                // Cleared so the resend waits afresh; the resend keeps the transmission count.
                m_fragmented = false;
                continue;
            }
            if (accepted)
                break;
            if (--transmissionsLeft == 0) {
                Log("Retries failed, abort download!");
                return false;
            }
            Log("No Response, retry block!");
        }
        // Offset advances only after the board accepted the chunk.
        offset += chunk;
        remaining -= chunk;
    }
    return true;
}
