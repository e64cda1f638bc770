// CSystemEntry: one found or chosen system, and the table of system types.
//
// Records shown in the main dialog's list are owned by their list item;
// records made for the Internet and this-computer targets by the Start flow.
#pragma once

#include <cstdint>
#include <string>

// System type codes that the program treats specially.
constexpr uint8_t kTypeFullGateway = 1;
constexpr uint8_t kTypePassthrough = 5;
constexpr uint8_t kTypeWinCeX86 = 6;
constexpr uint8_t kTypeWinCeArm = 7;
constexpr uint8_t kTypeLocalMachine = 100;
constexpr uint8_t kTypeRamLoader = 255;

class CSystemEntry {
public:
    // From a 40-byte discovery reply; the address is the datagram's sender
    // (network byte order), never the one written in the reply. A buffer
    // that is not a reply gives an entry with no name, port or type.
    CSystemEntry(const uint8_t* reply, int size, uint32_t senderAddress);
    CSystemEntry(const std::string& name, uint32_t address, uint16_t port, uint8_t type, uint8_t subtype);

    std::string name;
    uint32_t address = 0;  // IPv4, network byte order; 0 when unknown
    uint16_t port = 0;     // gateway TCP port, host order; 0 when unknown
    uint8_t type = 0;
    uint8_t subtype = 0;
    uint8_t brickKind = 0;  // firmware kind chosen for a brick, 0 for none
    uint32_t timeFound = 0;
};

// The entry's address and gateway port as "a.b.c.d:port".
std::string AddressWithPort(const CSystemEntry& entry);

// A controller computer running the gateway program (types 1, 6, 7, 100).
bool IsGatewayPc(const CSystemEntry& entry);
bool IsGatewayPcType(uint8_t type);

// The display name of a type and subtype; "Unknown" for anything not listed.
const char* SystemTypeName(uint8_t type, uint8_t subtype);
