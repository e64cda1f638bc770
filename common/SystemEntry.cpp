/*
 * Builds CSystemEntry records either from a discovery reply or from explicit fields, and stamps
 * each with the current tick. It also maps type and subtype codes to display names through a fixed
 * table, and formats an entry's address and port as text.
 */
#include "common/SystemEntry.h"

#include "common/DiscoveryWire.h"
#include "platform/Clock.h"

#include <cstdio>

namespace {

// This marks a table row that matches every subtype of its type.
constexpr int kAnySubtype = -1;

struct TypeName {
    uint8_t type;
    int subtype;
    const char* name;
};

// Lookup returns the first matching row, so an exact-subtype row placed after an any-subtype row
// of the same type would never be reached.
constexpr TypeName kTypeNames[] = {
    {1, kAnySubtype, "Full Gateway (Keystone)"},
    {2, 1, "Sidecar - LIGHTING"},
    {3, 1, "Sidecar - LIGHTING"},
    {2, 4, "Sidecar - HVAC"},
    {3, 4, "Sidecar - HVAC"},
    {2, 7, "Sidecar - IRRIGATION"},
    {3, 7, "Sidecar - IRRIGATION"},
    {2, 12, "Sidecar - POOL"},
    {3, 12, "Sidecar - POOL"},
    {4, kAnySubtype, "Thermira System Controller"},
    {5, kAnySubtype, "Sidecar - PASSTHROUGH"},
    {6, 4, "NC4 (WinCE X86C)"},
    {6, 6, "NC6 (WinCE X86C)"},
    {6, 8, "NC8 (WinCE X86C)"},
    {6, 12, "NC12 (WinCE X86C)"},
    {7, kAnySubtype, "Quadrel (WinCE ARMV4IA)"},
    {100, kAnySubtype, "LOCALMACHINE"},
};

constexpr const char* kUnknownType = "Unknown";

}  // namespace

// The address always comes from the sender. If parsing fails, name stays empty and port, type and
// subtype stay 0.
CSystemEntry::CSystemEntry(const uint8_t* reply, int size, uint32_t senderAddress)
    : address(senderAddress), timeFound(GetTickCountMs())
{
    DiscoveryReply parsed;
    if (ParseDiscoveryReply(reply, size, &parsed)) {
        name = parsed.name;
        port = parsed.port;
        type = parsed.type;
        subtype = parsed.subtype;
    }
}

CSystemEntry::CSystemEntry(const std::string& name_, uint32_t address_, uint16_t port_, uint8_t type_,
                           uint8_t subtype_)
    : name(name_), address(address_), port(port_), type(type_), subtype(subtype_), timeFound(GetTickCountMs())
{
}

bool IsGatewayPcType(uint8_t type)
{
    // This covers types 1, 6, 7 and 100. Passthrough (5) and the other sidecar types are not
    // included.
    return type == kTypeFullGateway || type == kTypeWinCeX86 || type == kTypeWinCeArm ||
           type == kTypeLocalMachine;
}

bool IsGatewayPc(const CSystemEntry& entry)
{
    return IsGatewayPcType(entry.type);
}

const char* SystemTypeName(uint8_t type, uint8_t subtype)
{
    for (const TypeName& row : kTypeNames) {
        if (row.type == type && (row.subtype == kAnySubtype || row.subtype == subtype)) {
            return row.name;
        }
    }
    return kUnknownType;
}

std::string AddressWithPort(const CSystemEntry& entry)
{
    const auto* octet = reinterpret_cast<const uint8_t*>(&entry.address);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d:%ld", octet[0], octet[1], octet[2], octet[3],
                  static_cast<long>(entry.port));
    return text;
}
