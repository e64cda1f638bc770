// Where the discovery service is: the file "Serversoft.dat" beside the
// program (an address text, a colon and a decimal port) wins; otherwise the
// host name of the setting Servers/DiscoveryHost, resolved at each use, on
// port 500; when that does not resolve either, the dotted address of the
// setting Servers/FallbackDiscoveryAddress on port 500.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CStatusSink;

constexpr uint16_t kDiscoveryServicePort = 500;
constexpr const char* kServerFileName = "Serversoft.dat";
// Only this many bytes of the server file are looked at.
constexpr size_t kServerFileReadLimit = 31;

// Reads the server file's bytes: the address text is everything before the
// last colon, the port the decimal number after it, modulo 65536. False when
// there is no colon or the port comes out as 0; *addressText is set whenever
// a colon was found.
bool ParseServerFileBytes(const char* bytes, size_t count, std::string* addressText, uint16_t* port);

class CDiscoveryServerSettings {
public:
    // Decides the values, looking for the server file beside this program.
    CDiscoveryServerSettings();
    // The same, with the server file beside programPath instead (a host
    // path; '/' or '\' separates). The host-name lookup is bounded and asks
    // sink (may be null) between looks whether to go on (ResolveWithin).
    explicit CDiscoveryServerSettings(const std::string& programPath, CStatusSink* sink = nullptr);

    bool ReadServerFile(const std::string& programPath);

    bool IsValid() const { return m_valid; }
    const std::string& GetHostName() const { return m_hostName; }
    const uint8_t* GetAddressBytes() const { return m_addressBytes; }
    const std::string& GetAddressText() const { return m_addressText; }
    uint16_t GetPort() const { return m_port; }

private:
    void Decide(const std::string& programPath, CStatusSink* sink);

    bool m_valid = false;
    std::string m_hostName;
    uint8_t m_addressBytes[4] = {0, 0, 0, 0};
    std::string m_addressText;
    uint16_t m_port = 0;
};

// The address text and port to ask; always true. programPath: as for the
// settings' constructor; empty means this program's own path. sink: as for
// the settings' constructor.
bool GetDiscoveryServer(std::string* addressText, uint16_t* port, const std::string& programPath = {},
                        CStatusSink* sink = nullptr);
