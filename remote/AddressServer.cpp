/*
 * Asks the address server for a system's public address. LookupAddressServer connects to the
 * service host. QueryAddressServer sends the POST and collects the reply into one fixed buffer.
 * ReadAddressReply checks that reply and picks out fields, and the lookup then turns the dotted
 * address and the port text into a socket address. SplitToken does all field cutting, both the '|'
 * fields and the address dots. Each failure goes to the sink and returns false, and no state is
 * kept between calls.
 */
#include "remote/AddressServer.h"

#include "common/CodePage.h"
#include "common/Elapsed.h"
#include "common/LeadingNumber.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"
#include "remote/RelayServer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t kReadableWaitMs = 25;
constexpr uint32_t kPassSleepMs = 10;
constexpr size_t kExcerptSize = 40;
// When the leading number of field 0 is above this, the answer's challenge is left empty; at 1000
// or below, field 7 is taken.
constexpr int kChallengeIgnoredAbove = 1000;

void Report(CStatusSink* sink, const std::string& line)
{
    if (sink)
        sink->ShowStatus(line);
}

bool Stopped(CStatusSink* sink)
{
    return sink && !sink->CanContinue();
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Start of the data line: just after the last CR LF, searching back from the
// pair that would end at the last byte. A pair at offset 0 does not count.
bool FindDataLine(std::string_view reply, size_t* start)
{
    if (reply.size() < 3)
        return false;
    // Starting at size-2 keeps i+1 inside the reply. Example: "H\r\n5|a" (size 6) is scanned from
    // i=4 down, and the pair at i=1 gives start 3 and the data line "5|a". A reply that ends in CR
    // LF gives a start equal to its size, so its data line is empty.
    for (size_t i = reply.size() - 2; i > 0; --i) {
        if (reply[i] == '\r' && reply[i + 1] == '\n') {
            *start = i + 2;
            return true;
        }
    }
    return false;
}

std::string TrimLineFeeds(std::string_view line)
{
    while (!line.empty() && line.front() == '\n')
        line.remove_prefix(1);
    while (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return std::string(line);
}

// The reply's first characters for the error line; a status line is text, so
// it ends at a zero byte.
std::string Excerpt(std::string_view reply)
{
    std::string_view head = reply.substr(0, kExcerptSize);
    return std::string(head.substr(0, head.find('\0')));
}

}  // namespace

void SplitToken(std::string* field, char delimiter, std::string* source)
{
    const size_t at = source->find(delimiter);
    if (at == std::string::npos) {
        *field = *source;
        return;
    }
    *field = source->substr(0, at);
    source->erase(0, at + 1);
}

uint16_t AddressServerPort()
{
    return static_cast<uint16_t>(NvGetSettingUInt("Servers", "AddressServerPort"));
}

std::string AddressRequestBody(const std::string& systemName)
{
    return "USERNAME=" + ToCodePage(systemName);
}

std::string AddressRequestHeader(const std::string& hostName, size_t bodyLength)
{
    return "POST /cgi-bin/getaddr.pl HTTP/1.0\r\n"
           "User-Agent: Norvane\r\n"
           "Host: " +
           hostName +
           "\r\n"
           "Content-Length: " +
           std::to_string(bodyLength) +
           "\r\n"
           "Cache-Control: no-cache\r\n"
           "\r\n";
}

bool ReadAddressReply(const uint8_t* bytes, int size, const std::string& systemName, NvAddressPair pair,
                      CAddressAnswer* answer, CStatusSink* sink)
{
    // A negative size is treated as no bytes, which then fails the "200 OK" test.
    const std::string_view reply(reinterpret_cast<const char*>(bytes), size > 0 ? static_cast<size_t>(size) : 0);
    if (!Contains(reply, "200 OK")) {
        Report(sink, "Error, Returned:");
        Report(sink, Excerpt(reply));
        return false;
    }
    size_t start = 0;
    if (!FindDataLine(reply, &start)) {
        Report(sink, "Error: Cant find data");
        return false;
    }
    std::string_view line = reply.substr(start);
    line = line.substr(0, line.find("\r\n"));
    std::string rest = TrimLineFeeds(line);

    // With fewer separators the last field fills every later slot: "7|Name|x" gives "7", "Name",
    // then "x" six times.
    std::string fields[8];
    for (std::string& field : fields)
        SplitToken(&field, '|', &rest);

    // The reply names the system as the request did, in the code page.
    if (fields[1] != ToCodePage(systemName)) {
        Report(sink, "Public Port Closed");
        return false;
    }
    // fields[1] has already matched the system name; fields 3 and 4 are the first pair, 5 and 6
    // the second.
    const bool second = pair == NV_SECOND_PAIR;
    answer->address = second ? fields[5] : fields[3];
    answer->port = second ? fields[6] : fields[4];
    answer->challenge = LeadingNumber(fields[0]) > kChallengeIgnoredAbove ? std::string() : fields[7];
    return true;
}

bool QueryAddressServer(NvSocket s, const std::string& systemName, NvAddressPair pair, std::string* address,
                        std::string* port, std::string* challenge, CStatusSink* sink)
{
    const std::string body = AddressRequestBody(systemName);
    const std::string header = AddressRequestHeader(NvGetSetting("Servers", "ServiceHost"), body.size());
    if (!SendText(s, header) || !SendText(s, body))
        return false;

    Report(sink, "Waiting from response from Address Server...");
    MakeNonBlocking(s);
    uint8_t buffer[kAddressReplyBufferSize] = {};
    int received = 0;
    bool complete = false;
    const uint32_t start = GetTickCountMs();
    // The loop ends when the held bytes contain a blank line ("\r\n\r\n"), when the server closes,
    // after kAddressReplyLimitMs, or when the sink asks to stop. Each pass waits up to 25 ms for
    // data, then sleeps 10 ms.
    while (ElapsedMs(start) < kAddressReplyLimitMs && !complete) {
        if (Stopped(sink))
            return false;
        if (WaitReadable(s, kReadableWaitMs)) {
            // This is checked before the receive, so a full buffer with more data waiting counts
            // as an error.
            if (received >= kAddressReplyBufferSize) {
                Report(sink, "Error: Overflow");
                return false;
            }
            // Receiving only into the room left keeps received at or below
            // kAddressReplyBufferSize.
            const int n = NvRecv(s, buffer + received, kAddressReplyBufferSize - received);
            if (n <= 0) {
                Report(sink, "Error: while recv()");
                return false;
            }
            received += n;
            const std::string_view held(reinterpret_cast<const char*>(buffer), static_cast<size_t>(received));
            if (Contains(held, "\r\n\r\n"))
                complete = true;
        } else {
            uint8_t peeked = 0;
            // Zero means the server closed the connection after its reply;
            // a waiting byte is left for the next receive.
            if (NvRecv(s, &peeked, 1, NV_RECV_PEEK) == 0)
                complete = true;
        }
        SleepMs(kPassSleepMs);
    }
    // A timeout is reported but does not end the query: whatever arrived is still judged, and an
    // empty buffer fails the "200 OK" test.
    if (!complete)
        Report(sink, "TimeOut Got " + std::to_string(received) + " Bytes");

    CAddressAnswer answer;
    if (!ReadAddressReply(buffer, received, systemName, pair, &answer, sink))
        return false;
    *address = answer.address;
    *port = answer.port;
    *challenge = answer.challenge;
    return true;
}

bool LookupAddressServer(CStatusSink* sink, const std::string& systemName, NvAddressPair pair, sockaddr_in* stored,
                         std::string* challenge)
{
    Report(sink, "Connecting to Address Server...");
    const NvSocket s = ConnectServiceHost(AddressServerPort(), sink);
    if (s == kNoSocket) {
        Report(sink, "ERROR: Cannot connect to Address Server");
        return false;
    }
    Report(sink, "Connected to Address Server OK");
    std::string address;
    std::string port;
    if (!QueryAddressServer(s, systemName, pair, &address, &port, challenge, sink)) {
        Report(sink, "Done");
        // The socket is closed on both paths, once the query has finished either way.
        CloseSocket(s);
        return false;
    }
    CloseSocket(s);
    Report(sink, "Found system at: " + address + ":" + port + " Challenge: " + *challenge);

    // Each octet is the leading number of one dotted part, cut to eight bits. A short address
    // repeats its last part, so "10.0" becomes 10.0.0.0.
    uint8_t octet[4] = {};
    std::string rest = address;
    for (uint8_t& value : octet) {
        std::string part;
        SplitToken(&part, '.', &rest);
        value = static_cast<uint8_t>(LeadingNumber(part));
    }
    const auto portNumber = static_cast<uint16_t>(LeadingNumber(port));
    *stored = MakeAddress(octet[0], octet[1], octet[2], octet[3], portNumber);
    Report(sink, "Found system OK");
    return true;
}
