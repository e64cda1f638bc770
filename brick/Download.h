// CDownload: the UDP firmware downloader for bricks.
//
// A board answers the loader query (command 1, UDP port 2000) with its
// identification text, mtu, flash block size and status; all later commands
// go to the port its answer came from. To be programmed a board must run its
// RAM loader: ProgramBoard finds it running, starts it from the bootloader in
// XMEM flash, or first sends it into XMEM RAM, then sends the firmware in
// blocks, each acknowledged, and reboots the board.
//
// Replies are handled only inside PollReply. The socket never blocks; waits
// are polls, short sleeps through platform/Clock.h and message pumping, so
// the window stays alive during a transfer.
#pragma once

#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CUpdateHost;

// One board that has answered the loader query.
struct IPList {
    std::string id;      // identification text (carries the firmware flavour tag)
    std::string address; // sender's IPv4 address in dotted decimal
    int mtu = 0;         // low 16 bits of the answer's value field
    bool needsBootloader = false;  // status 1
    bool bootloaderInXmem = false; // status 9
    bool loaderRunning = false;    // status 3
    int port = 0;                  // the answer's source port: target of later commands
    int flashBlockSize = 512;      // high 16 bits of the value field, 0 meaning 512
};

// Packet codes, in both directions.
enum : uint8_t {
    BRICK_CMD_QUERY = 1,
    BRICK_CMD_RAM_BLOCK = 2,
    BRICK_CMD_XMEM_SIZE = 3,
    BRICK_CMD_FLASH_BLOCK = 4,
    BRICK_CMD_RUN = 5,
    BRICK_CMD_REBOOT = 6,
    BRICK_CMD_NEW_BOARD = 127,
};
// Reply status values.
enum : uint8_t {
    BRICK_STATUS_NEEDS_BOOTLOADER = 1,
    BRICK_STATUS_LOADER_RUNNING = 3,
    BRICK_STATUS_ACCEPTED = 6,
    BRICK_STATUS_BOOTLOADER_IN_XMEM = 9,
    BRICK_STATUS_FRAGMENTED = 10,
};
constexpr uint16_t kBrickLoaderPort = 2000;
constexpr size_t kBrickPacketHeaderSize = 8;
constexpr size_t kBrickMaxReplySize = 600;

// SendImage modes: the command code of the block packets.
enum : int { BRICK_MODE_RAM = BRICK_CMD_RAM_BLOCK, BRICK_MODE_FLASH = BRICK_CMD_FLASH_BLOCK };

class CDownload {
public:
    // updateDlg receives log lines and item progress; null drops them.
    explicit CDownload(CUpdateHost* updateDlg);
    virtual ~CDownload();
    CDownload(const CDownload&) = delete;
    CDownload& operator=(const CDownload&) = delete;

    // Sends count bytes to address:port, or to the broadcast address when
    // broadcast is set (address is then ignored). Creates the socket on first
    // use. True only when all bytes went out.
    bool SendCommand(const std::string& address, int port, const uint8_t* packet, int count, bool broadcast);
    // Sends the loader query to port 2000; logs a failure, and the address
    // when announce is set.
    void PingBoards(const std::string& address, bool announce, bool broadcast);
    // Takes and handles at most one waiting reply; false when there is no
    // socket yet or nothing was waiting.
    bool PollReply();
    // Handles one reply of size bytes from fromAddress:fromPort (what
    // PollReply does with a datagram it took).
    void HandleReply(const uint8_t* data, size_t size, const std::string& fromAddress, int fromPort);

    void ClearBoards();
    int GetBoardCount() const { return static_cast<int>(m_boards.size()); }
    // index must be below GetBoardCount().
    const IPList& GetBoard(int index) const { return m_boards[static_cast<size_t>(index)]; }
    // Index of the first board whose address text is the address (network
    // byte order), or -1.
    int FindBoard(uint32_t addressNetworkOrder) const;

    // The whole programming sequence for one board: RAM loader if needed,
    // firmware into flash, "ROM File" in the profile, reboot, ClearBoards.
    // loaderPath may be empty when no RAM loader is to be sent.
    bool ProgramBoard(const std::string& loaderPath, const std::string& imagePath, int index, bool force);
    // Transfers one file: mode 2 into XMEM RAM (a RAM loader), 4 into flash.
    bool SendImage(int index, const std::string& path, int mode);

    // What the reply handler has seen since the flags were last cleared.
    bool BlockAcked() const { return m_blockAcked; }
    bool XmemAcked() const { return m_xmemAcked; }
    bool Fragmented() const { return m_fragmented; }

    // The local UDP port replies come to (0 before the first command).
    uint16_t GetLocalPort() const;
    // Where loader queries and the greeting of a new board go: port 2000,
    // or the port of a loopback test's board.
    void SetLoaderPort(uint16_t port) { m_loaderPort = port; }

private:
    bool SendPacket(const IPList& board, uint8_t code, uint16_t length, uint32_t value, const uint8_t* data);
    bool WaitForXmemAck();
    void WaitForReply(uint32_t ms);
    bool SendBlocks(const IPList& board, const uint8_t* image, uint32_t length, int mode);
    int FindRunningLoader(const std::string& address) const;
    void Log(const std::string& line);
    void Progress(uint32_t done, uint32_t total);
    void Pump();

    CUpdateHost* m_updateDlg;
    std::vector<IPList> m_boards;
    NvSocket m_socket = kNoSocket;
    bool m_socketCreated = false;
    bool m_blockAcked = false;
    bool m_xmemAcked = false;
    bool m_fragmented = false;
    uint16_t m_loaderPort = kBrickLoaderPort;
};
