/*
 * Reads and checks dotted IPv4 text by walking a string_view past each dot, and past the colon
 * when a port is wanted. Each field goes through LeadingNumber, so stray characters after the
 * digits are ignored.
 */
#include "common/DottedAddress.h"

#include "common/LeadingNumber.h"

#include <string_view>

namespace {

// The text up to the first carriage return or line feed.
std::string_view ToLineEnd(std::string_view text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

uint8_t Octet(std::string_view field)
{
    // Only the low 8 bits are kept: "300" gives 300 & 0xFF = 44, and "-1" gives 255.
    return static_cast<uint8_t>(static_cast<uint32_t>(LeadingNumber(field)) & 0xFF);
}

}  // namespace

bool ParseDottedAddress(const std::string& text, const std::string& key, uint8_t octets[4], int* port)
{
    std::string_view rest = text;
    if (!key.empty()) {
        const size_t at = rest.find(key);
        if (at == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(at + key.size());
    }
    // The octets are gathered here first so that octets and port are written only once every
    // separator has been found.
    uint8_t parsed[4];
    for (int i = 0; i < 3; ++i) {
        const size_t dot = rest.find('.');
        if (dot == std::string_view::npos) {
            return false;
        }
        parsed[i] = Octet(rest.substr(0, dot));
        rest.remove_prefix(dot + 1);
    }
    int parsedPort = 0;
    if (port != nullptr) {
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        parsed[3] = Octet(rest.substr(0, colon));
        parsedPort = LeadingNumber(ToLineEnd(rest.substr(colon + 1)));
    } else {
        parsed[3] = Octet(ToLineEnd(rest));
    }
    for (int i = 0; i < 4; ++i) {
        octets[i] = parsed[i];
    }
    if (port != nullptr) {
        *port = parsedPort;
    }
    return true;
}

bool LooksLikeAddressWithPort(const std::string& text)
{
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // Each search starts just past the previous dot, so the three dots must come in order. The
        // colon must also come after the third dot, which means "a:b.c.d.e" has no port.
        at = text.find('.', at);
        if (at == std::string::npos) {
            return false;
        }
        ++at;
    }
    return text.find(':', at) != std::string::npos;
}
