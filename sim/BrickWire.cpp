/*
 * Encodes and decodes the brick's little-endian wire formats byte by byte, so the results do not
 * depend on the host's byte order. ParseLoaderPacket and BuildLoaderPacket mirror each other over
 * the 8-byte header. ConfigDatagramCode reads the leading code, PutConfigAddressAndMac fills the
 * record and ParseMac reads a MAC given as text.
 */
#include "sim/BrickWire.h"

#include <cstring>

bool ParseLoaderPacket(const uint8_t* datagram, size_t size, CLoaderPacket* packet)
{
    if (size < kLoaderHeaderSize)
        return false;
    packet->code = datagram[0];
    packet->status = datagram[1];
    // Low byte first: bytes 0x10 0x00 give 16, and bytes 0x00 0x01 give 256.
    packet->length = static_cast<uint16_t>(datagram[2] | datagram[3] << 8);
    packet->value = static_cast<uint32_t>(datagram[4]) | static_cast<uint32_t>(datagram[5]) << 8 |
                    static_cast<uint32_t>(datagram[6]) << 16 | static_cast<uint32_t>(datagram[7]) << 24;
    // data points into the datagram and is valid only as long as the datagram is; it is set even
    // when the check below fails.
    packet->data = datagram + kLoaderHeaderSize;
    // size is at least the header size here, so the subtraction cannot wrap.
    return packet->length <= size - kLoaderHeaderSize;
}

std::vector<uint8_t> BuildLoaderPacket(uint8_t code, uint8_t status, uint16_t length, uint32_t value,
                                       const uint8_t* data)
{
    // Without data the length field is still written, but no data bytes follow the header.
    std::vector<uint8_t> out(kLoaderHeaderSize + (data != nullptr ? length : 0), 0);
    out[0] = code;
    out[1] = status;
    out[2] = static_cast<uint8_t>(length);
    out[3] = static_cast<uint8_t>(length >> 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    if (data != nullptr && length != 0)
        std::memcpy(out.data() + kLoaderHeaderSize, data, length);
    return out;
}

int64_t ConfigDatagramCode(const uint8_t* datagram, size_t size)
{
    if (size < 4)
        return -1;
    // The result is read as signed 32-bit: bytes 04 00 00 00 give 4, and FF FF FF FF give -1.
    return static_cast<int32_t>(static_cast<uint32_t>(datagram[0]) | static_cast<uint32_t>(datagram[1]) << 8 |
                                static_cast<uint32_t>(datagram[2]) << 16 | static_cast<uint32_t>(datagram[3]) << 24);
}

void PutConfigAddressAndMac(uint32_t addressNetworkOrder, const std::array<uint8_t, 6>& mac,
                            std::array<uint8_t, kBrickConfigSize>* record)
{
    // Network order holds a, b, c, d in its lowest bytes first; the record
    // wants d, c, b, a.
    uint8_t octets[4];
    std::memcpy(octets, &addressNetworkOrder, 4);
    for (int i = 0; i < 4; ++i)
        (*record)[static_cast<size_t>(i)] = octets[3 - i];
    std::memcpy(record->data() + kBrickConfigMacOffset, mac.data(), mac.size());
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac)
{
    // Six pairs of hex digits joined by five separators of one kind.
    if (text.size() != 17)
        return false;
    // The first separator fixes the kind, so mixed separators fail the later check.
    const char separator = text[2];
    if (separator != '-' && separator != ':')
        return false;
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::array<uint8_t, 6> parsed{};
    for (size_t i = 0; i < 6; ++i) {
        // Pair i starts at 3 * i: the digits sit at 0-1, 3-4, up to 15-16, with the separators
        // between them.
        const int high = hex(text[3 * i]);
        const int low = hex(text[3 * i + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != separator))
            return false;
        parsed[i] = static_cast<uint8_t>(high << 4 | low);
    }
    *mac = parsed;
    return true;
}
