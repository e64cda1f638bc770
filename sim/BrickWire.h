// The brick's datagrams.
//
// Loader protocol (UDP 2000 and the board's reply port), both directions:
//   byte 0 command code, byte 1 status, bytes 2-3 data length, bytes 4-7
//   value (block offset or image length; in the board-information reply the
//   mtu in 4-5 and the flash block size in 6-7), then the data bytes.
// Configuration (UDP 444 and 1444): the query is int32 4, int32 0; the
// packet is int32 7 followed by a 100-byte record; the answer is the record:
//   offset 0 the IPv4 address a.b.c.d as the little-endian number
//   a<<24 | b<<16 | c<<8 | d (bytes d, c, b, a), offset 16 the MAC address.
#pragma once

#include "brick/BrickFinder.h"
#include "brick/Download.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kLoaderHeaderSize = 8;
// The record's layout and the packet codes are the ones the utility uses.
constexpr size_t kConfigQuerySize = 8;
constexpr size_t kConfigPacketSize = 4 + kBrickConfigSize;
constexpr int32_t kConfigQueryCode = static_cast<int32_t>(kBrickConfigQueryCode);
constexpr int32_t kConfigPacketCode = static_cast<int32_t>(kBrickConfigPacketCode);

// Any status but 6 refuses; this one is the ASCII NAK, as 6 is the ACK.
constexpr uint8_t kLoaderStatusRefused = 21;

struct CLoaderPacket {
    uint8_t code = 0;
    uint8_t status = 0;
    uint16_t length = 0;
    uint32_t value = 0;
    const uint8_t* data = nullptr;  // length bytes, inside the datagram
};

// False for a datagram shorter than the header or one whose length field
// promises more bytes than it holds.
bool ParseLoaderPacket(const uint8_t* datagram, size_t size, CLoaderPacket* packet);
std::vector<uint8_t> BuildLoaderPacket(uint8_t code, uint8_t status, uint16_t length, uint32_t value,
                                       const uint8_t* data = nullptr);

// The 32-bit little-endian code at the front of a configuration-port
// datagram; -1 when it is shorter than 4 bytes.
int64_t ConfigDatagramCode(const uint8_t* datagram, size_t size);
// The record with addressNetworkOrder (first octet in the lowest byte) put
// at offset 0 as the record wants it, and mac at offset 16.
void PutConfigAddressAndMac(uint32_t addressNetworkOrder, const std::array<uint8_t, 6>& mac,
                            std::array<uint8_t, kBrickConfigSize>* record);

// "00-1A-2B-3C-4D-5E" or "00:1a:2b:3c:4d:5e".
bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac);
