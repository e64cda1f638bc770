// The address server: an HTTP/1.0 responder for POST /cgi-bin/getaddr.pl.
// It reads the request up to the end of its headers plus Content-Length
// bytes of body, takes the system name from the body "USERNAME=<name>" (the
// rest of the body, unescaped, in the code page as the client sends it; field
// 2 of the answer gives it back in the same bytes), answers and closes:
//
//   HTTP/1.0 200 OK
//   Content-Type: text/plain
//   Content-Length: <n>
//
//   <number>|<name>|x|<public address>|<port>|<second address>|<port>|<challenge>
//
// Header lines end with CR LF; the data line has no line end (the client
// takes what follows the last CR LF). An unknown name gets the data line
// "ERROR: no such system". A request that is not a well-formed POST to that
// path, or whose header block or body is too large, gets a 400 or 404.
//
// Faults: status (503 instead of 200), wrong-name (field 2 is another name),
// slow (nothing is said for slowMs, then the answer), oversize (a reply of
// more than 2000 bytes), close (the connection closes without an answer).
#pragma once

#include "sim/ServiceStream.h"
#include "sim/ServicesOptions.h"

#include <memory>

constexpr size_t kHttpMaxHeader = 8192;
constexpr size_t kHttpMaxBody = 4096;
// How long a client may take to send its request, and the lingering close.
constexpr uint32_t kAddressIdleMs = 30000;
constexpr uint32_t kAddressLingerMs = 2000;

enum class EHttpRequest { kIncomplete, kReady, kBad };

// Looks at the bytes of a request received so far. kReady: *requestLine (no
// CR LF) and *body (Content-Length bytes) are filled.
EHttpRequest ParseHttpRequest(const std::vector<uint8_t>& in, std::string* requestLine, std::string* body);
// The whole answer for a request that is ready or bad; empty for the close fault.
std::string AddressReply(const CServicesSettings& settings, EHttpRequest state, const std::string& requestLine,
                         const std::string& body, CServiceLog* log);

class CAddressServerRole : public CServiceRole {
public:
    CAddressServerRole(const CServicesSettings* settings, CServiceLog* log) : m_settings(settings), m_log(log) {}
    ~CAddressServerRole() override;
    void Collect(std::vector<pollfd>* fds) override;
    void Handle(const pollfd* fds, size_t count, uint32_t now) override;
    void Tick(uint32_t now) override;

private:
    enum class EPhase { kReading, kHolding, kWriting, kLingering };
    struct CClient {
        CClient(NvSocket fd, uint32_t now) : stream(fd, now), since(now) {}
        CServiceStream stream;
        EPhase phase = EPhase::kReading;
        uint32_t since;       // start of the current phase
        std::string answer;   // held back by the slow fault
    };
    void OnReadable(CClient* client, uint32_t now);
    void StartWriting(CClient* client, const std::string& answer, uint32_t now);
    void FinishWriting(CClient* client, uint32_t now);

    const CServicesSettings* m_settings;
    CServiceLog* m_log;
    std::vector<std::unique_ptr<CClient>> m_clients;
};
