// CBrickFinder: asks every brick on the local network for its 100-byte
// configuration record (UDP, ports 444 and 1444 in turn) and keeps one record
// per brick, keyed by its MAC address. The flash step uses the record to find
// the brick, to show its MAC address and to send the record back unchanged
// when the brick does not come back after programming.
//
// Nothing here blocks: PollConfigs sends a query at most once a second and
// reads a reply only when one is already waiting.
#pragma once

#include "platform/Socket.h"
#include "protocol/NVObList.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kBrickConfigSize = 100;
constexpr size_t kBrickConfigMacOffset = 16;
constexpr uint16_t kBrickConfigPortA = 444;
constexpr uint16_t kBrickConfigPortB = 1444;
constexpr uint32_t kBrickConfigQueryCode = 4;
constexpr uint32_t kBrickConfigPacketCode = 7;

// The record as the brick sends it; stored and sent back byte for byte.
// Offset 0: its IPv4 address a.b.c.d as the little-endian number
// a<<24 | b<<16 | c<<8 | d; offset 16: its MAC address, first byte first.
struct BrickConfig {
    uint8_t bytes[kBrickConfigSize];
};

// "00-1A-2B-3C-4D-5E" from bytes 16 to 21.
std::string FormatMac(const BrickConfig& config);
// The little-endian 32-bit number at offset 0.
uint32_t BrickConfigAddressNumber(const BrickConfig& config);
// True when the record's address is the IPv4 address given in network byte
// order (as CSystemEntry holds it).
bool BrickConfigMatchesAddress(const BrickConfig& config, uint32_t addressNetworkOrder);

// The process-wide query port: switches it (1444 becomes 444, anything else
// 1444) and returns the new value. It starts at 1444, so the first query of
// the process goes to 444; all finders share it.
uint16_t NextBrickQueryPort();

class CBrickFinder {
public:
    struct Entry {
        BrickConfig config;
        uint32_t lastReplyTick;
    };

    // destinationNetworkOrder: where queries and configuration packets go;
    // the broadcast address in the program, 127.0.0.1 in loopback tests.
    // port: 0 in the program (queries to 444 and 1444 in turn, packets to
    // 1444); a loopback test's brick takes both at a port of its own.
    explicit CBrickFinder(uint32_t destinationNetworkOrder = INADDR_BROADCAST, uint16_t port = 0);
    virtual ~CBrickFinder();
    CBrickFinder(const CBrickFinder&) = delete;
    CBrickFinder& operator=(const CBrickFinder&) = delete;

    // Queries when more than 1000 ms passed since the last query, then reads
    // at most one reply.
    void PollConfigs();
    // Takes one waiting datagram if at least 100 bytes are waiting.
    void ReadConfigReply();
    // Handles one received datagram: only one of exactly 100 bytes is a
    // record; it refreshes the entry with its MAC address or adds one.
    void TakeReply(const uint8_t* data, size_t size);

    // Sends code 7 and the record to the destination at port 1444. Does not
    // change the entries.
    bool SendConfigPacket(const BrickConfig& config);

    // The entries in order of first reply.
    int GetCount() const { return m_entries.GetCount(); }
    const Entry* GetEntry(int index) const;
    // The first entry whose record carries the address (network byte order),
    // or null.
    const BrickConfig* FindConfigForAddress(uint32_t addressNetworkOrder) const;

    // The local UDP port replies come to (0 before the first send).
    uint16_t GetLocalPort() const;

private:
    bool SendTo(const void* data, int size, uint16_t port);

    NvSocket m_socket;
    CNVObList<Entry> m_entries;
    uint32_t m_lastQueryTick;
    uint32_t m_destination;
    uint16_t m_port;
};
