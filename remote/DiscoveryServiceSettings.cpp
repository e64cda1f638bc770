/*
 * Decides where the discovery service is, in a fixed order. Decide first tries the server file
 * beside the given program path, or beside this program's own path; a usable address and port from
 * it end the search. Otherwise it resolves the DiscoveryHost setting with a bounded lookup and
 * uses port 500. GetDiscoveryServer turns settings that are still invalid into the fallback
 * address setting.
 */
#include "remote/DiscoveryServiceSettings.h"

#include "common/LeadingNumber.h"
#include "platform/FileSystem.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "remote/ConnectWithin.h"

#include <cstdio>
#include <string_view>

namespace {

// An empty path, or a failure to get the program's own path, yields an empty string, which
// ReadServerFile rejects.
std::string ProgramPathOrOwn(const std::string& programPath)
{
    if (!programPath.empty())
        return programPath;
    std::string own;
    if (!NvGetProgramPath(&own))
        return {};
    return own;
}

}  // namespace

bool ParseServerFileBytes(const char* bytes, size_t count, std::string* addressText, uint16_t* port)
{
    // Only the first 31 bytes count and the last colon splits them, so an address text with colons
    // of its own keeps them: "a:b:9000" gives "a:b" and 9000.
    const std::string_view text(bytes, count < kServerFileReadLimit ? count : kServerFileReadLimit);
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    *addressText = std::string(text.substr(0, colon));
    // Modulo 65536, as a 16-bit port takes it; a negative number wraps too.
    *port = static_cast<uint16_t>(static_cast<uint32_t>(LeadingNumber(text.substr(colon + 1))));
    // A port that comes out as 0, e.g. from "host:0" or "host:65536", makes the file unusable.
    return *port != 0;
}

CDiscoveryServerSettings::CDiscoveryServerSettings()
{
    Decide({}, nullptr);
}

CDiscoveryServerSettings::CDiscoveryServerSettings(const std::string& programPath, CStatusSink* sink)
{
    Decide(programPath, sink);
}

void CDiscoveryServerSettings::Decide(const std::string& programPath, CStatusSink* sink)
{
    // A usable file skips the host lookup entirely; m_hostName then stays empty and m_addressBytes
    // all zero.
    if (ReadServerFile(ProgramPathOrOwn(programPath))) {
        m_valid = true;
        return;
    }
    m_hostName = NvGetSetting("Servers", "DiscoveryHost");
    uint32_t address = 0;
    // A lookup that fails or runs past the limit leaves m_valid false, which GetDiscoveryServer
    // turns into the fallback setting.
    if (!ResolveWithin(m_hostName, &address, kHostLookupLimitMs, sink))
        return;
    // Network order: the first byte in memory is the first octet.
    const auto* octets = reinterpret_cast<const uint8_t*>(&address);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
    for (int i = 0; i < 4; ++i)
        m_addressBytes[i] = octets[i];
    m_addressText = text;
    m_port = kDiscoveryServicePort;
    m_valid = true;
}

bool CDiscoveryServerSettings::ReadServerFile(const std::string& programPath)
{
    const size_t separator = programPath.find_last_of("/\\");
    // Paths over 1000 characters, or without any separator, are not searched.
    if (programPath.empty() || programPath.size() > 1000 || separator == std::string::npos)
        return false;
    const std::string path = programPath.substr(0, separator + 1) + kServerFileName;
    CHostFile file;
    if (!file.Open(path, NV_OPEN_READ, NV_SHARE_ALL))
        return false;
    char bytes[kServerFileReadLimit];
    uint32_t done = 0;
    // Reads at most kServerFileReadLimit bytes; an empty file is not usable.
    if (!file.Read(bytes, sizeof bytes, &done) || done == 0)
        return false;
    uint16_t port = 0;
    const bool usable = ParseServerFileBytes(bytes, done, &m_addressText, &port);
    // The port and address text are stored even when the file turns out unusable; Decide
    // overwrites them only if the lookup succeeds.
    m_port = port;
    return usable;
}

bool GetDiscoveryServer(std::string* addressText, uint16_t* port, const std::string& programPath, CStatusSink* sink)
{
    const CDiscoveryServerSettings settings(programPath, sink);
    if (settings.IsValid()) {
        *addressText = settings.GetAddressText();
        *port = settings.GetPort();
    } else {
        *addressText = NvGetSetting("Servers", "FallbackDiscoveryAddress");
        *port = kDiscoveryServicePort;
    }
    return true;
}
