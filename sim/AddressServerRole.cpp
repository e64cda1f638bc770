/*
 * Serves the address lookup over HTTP/1.0 on a poll loop. Each round, Collect lists the listening
 * socket first and then one pollfd per client in m_clients order. Handle reads those results by
 * the same index, accepts new connections and moves each client through the reading, holding,
 * writing and lingering phases. Tick enforces the per-phase time limits and is the only place that
 * drops closed clients, so the indices stay matched between Collect and Handle. ParseHttpRequest
 * and AddressReply are free functions that turn the buffered bytes into a complete reply, with the
 * configured fault applied.
 */
#include "sim/AddressServerRole.h"

#include "common/CodePage.h"

#include <algorithm>
#include <cctype>
#include <sys/socket.h>

namespace {

// Connections beyond this count are accepted and closed at once in Handle.
constexpr size_t kMaxClients = 64;
constexpr char kPath[] = "/cgi-bin/getaddr.pl";
// sizeof kNameKey - 1 is the key's length without its terminating NUL, 9 bytes.
constexpr char kNameKey[] = "USERNAME=";
constexpr char kUnknownName[] = "ERROR: no such system";
// The client's receive buffer holds 2000 bytes; the oversize fault passes it.
constexpr size_t kOversizePadding = 2100;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Content-Length of the header block (without the request line); 0 when it
// is absent, false when it is malformed or too large.
bool ContentLength(const std::string& headers, size_t* length)
{
    *length = 0;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(start, end - start);
        // Stepping past the CR LF also ends the loop when the last line had none, since start then
        // exceeds the size.
        start = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || Lower(line.substr(0, colon)) != "content-length")
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        // At most six digits keeps std::stoul well in range before the limit check. If
        // Content-Length appears twice, each value is checked and the last one wins.
        if (value.empty() || value.size() > 6 || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        *length = std::stoul(value);
        if (*length > kHttpMaxBody)
            return false;
    }
    return true;
}

// Content-Length counts only the body, and extraHeaders must already end in CR LF. The slow-fault
// padding header relies on this.
std::string Response(const std::string& status, const std::string& extraHeaders, const std::string& body)
{
    return "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string DataLine(const CServiceSystem& system, const std::string& nameField)
{
    // Without a second address, fields 6 and 7 repeat the public address and port.
    const uint32_t secondAddress = system.hasSecond ? system.secondAddress : system.publicAddress;
    const uint16_t secondPort = system.hasSecond ? system.secondPort : system.publicPort;
    return std::to_string(system.number) + "|" + nameField + "|x|" + DottedText(system.publicAddress) + "|" +
           std::to_string(system.publicPort) + "|" + DottedText(secondAddress) + "|" + std::to_string(secondPort) +
           "|" + system.challenge;
}

} // namespace

EHttpRequest ParseHttpRequest(const std::vector<uint8_t>& in, std::string* requestLine, std::string* body)
{
    static const std::string kEnd = "\r\n\r\n";
    const auto end = std::search(in.begin(), in.end(), kEnd.begin(), kEnd.end());
    if (end == in.end())
        return in.size() >= kHttpMaxHeader ? EHttpRequest::kBad : EHttpRequest::kIncomplete;
    const size_t headerSize = static_cast<size_t>(end - in.begin());
    if (headerSize + kEnd.size() > kHttpMaxHeader)
        return EHttpRequest::kBad;
    const std::string head(in.begin(), end);
    const size_t lineEnd = head.find("\r\n");
    *requestLine = head.substr(0, lineEnd);
    size_t length = 0;
    // A request made of only its request line has no header lines, so the length stays 0.
    if (!ContentLength(lineEnd == std::string::npos ? "" : head.substr(lineEnd + 2), &length))
        return EHttpRequest::kBad;
    const size_t bodyStart = headerSize + kEnd.size();
    // The body may straddle reads: kIncomplete until all Content-Length bytes are in. Bytes past
    // the body are ignored.
    if (in.size() - bodyStart < length)
        return EHttpRequest::kIncomplete;
    body->assign(in.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                 in.begin() + static_cast<std::ptrdiff_t>(bodyStart + length));
    return EHttpRequest::kReady;
}

std::string AddressReply(const CServicesSettings& settings, EHttpRequest state, const std::string& requestLine,
                         const std::string& body, CServiceLog* log)
{
    if (state != EHttpRequest::kReady) {
        log->Write("address bad-request");
        return Response("400 Bad Request", "", "Bad Request");
    }
    // A prefix match: "POST /cgi-bin/getaddr.pl HTTP/1.0" passes, while a GET or a different path
    // gets 404.
    const std::string expectedStart = std::string("POST ") + kPath + " HTTP/";
    if (requestLine.compare(0, expectedStart.size(), expectedStart) != 0) {
        log->Write("address not-found");
        return Response("404 Not Found", "", "Not Found");
    }
    // A body without the key yields an empty name and no lookup, so it gets the unknown-name line.
    const bool named = body.compare(0, sizeof kNameKey - 1, kNameKey) == 0;
    const std::string name = named ? body.substr(sizeof kNameKey - 1) : "";
    log->Write("address " + FromCodePage(name));
    // The close and status faults act before the lookup, so they hit known and unknown names
    // alike.
    switch (settings.addressFault) {
    case EAddressFault::kClose:
        return "";
    case EAddressFault::kStatus:
        return Response("503 Service Unavailable", "", "Service Unavailable");
    default:
        break;
    }
    const CServiceSystem* system = named ? settings.FindByWireName(name) : nullptr;
    if (system == nullptr)
        return Response("200 OK", "", kUnknownName);
    const bool wrongName = settings.addressFault == EAddressFault::kWrongName;
    // 2100 padding bytes push the reply past the client's 2000-byte buffer; the data line itself
    // is unchanged.
    const std::string padding = settings.addressFault == EAddressFault::kOversize
                                    ? "X-Padding: " + std::string(kOversizePadding, 'x') + "\r\n"
                                    : "";
    return Response("200 OK", padding, DataLine(*system, wrongName ? "NOT-" + name : name));
}

CAddressServerRole::~CAddressServerRole()
{
    // Every stream goes before the base closes the listening socket.
    m_clients.clear();
}

void CAddressServerRole::Collect(std::vector<pollfd>* fds)
{
    // The listening socket is always entry 0; Handle reads its revents from fds[0].
    fds->push_back(pollfd{m_listen, POLLIN, 0});
    for (const auto& client : m_clients) {
        short events = 0;
        // A holding client asks for no events, so poll reports only a hangup or an error for it.
        if (client->phase == EPhase::kReading || client->phase == EPhase::kLingering)
            events = POLLIN;
        else if (client->phase == EPhase::kWriting)
            events = POLLOUT;
        fds->push_back(pollfd{client->stream.Fd(), events, 0});
    }
}

void CAddressServerRole::StartWriting(CClient* client, const std::string& answer, uint32_t now)
{
    // An empty answer only comes from the close fault.
    if (answer.empty()) {
        client->stream.Close();
        return;
    }
    // One send for headers and data line: the client stops reading at the
    // blank line after the headers.
    client->stream.Queue(answer.data(), answer.size());
    client->phase = EPhase::kWriting;
    client->since = now;
    // Flush sends what it can now. Anything left over stays queued, and Handle keeps flushing on
    // POLLOUT.
    if (!client->stream.Flush(now))
        client->stream.Close();
    else
        FinishWriting(client, now);
}

void CAddressServerRole::FinishWriting(CClient* client, uint32_t now)
{
    // Output is still queued, so the shutdown waits until a later Handle call empties the queue.
    if (client->stream.HasOutput())
        return;
    // A lingering close: closing with unread request bytes would reset the
    // connection and could destroy the answer before the client read it.
    ::shutdown(client->stream.Fd(), SHUT_WR);
    client->phase = EPhase::kLingering;
    client->since = now;
}

void CAddressServerRole::OnReadable(CClient* client, uint32_t now)
{
    CServiceStream& stream = client->stream;
    if (client->phase == EPhase::kLingering) {
        // While lingering, input is read only to be thrown away, until Read fails or Tick's linger
        // limit closes the stream.
        stream.In().clear();
        if (stream.Read(kHttpMaxHeader, now) < 0)
            stream.Close();
        return;
    }
    // The read limit covers the largest header block plus the largest body that ParseHttpRequest
    // accepts.
    if (stream.Read(kHttpMaxHeader + kHttpMaxBody, now) < 0) {
        stream.Close();
        return;
    }
    std::string requestLine;
    std::string body;
    const EHttpRequest state = ParseHttpRequest(stream.In(), &requestLine, &body);
    if (state == EHttpRequest::kIncomplete)
        return;
    const std::string answer = AddressReply(*m_settings, state, requestLine, body, m_log);
    // Only a ready request with a non-empty answer is held; bad requests and the close fault are
    // dealt with at once.
    if (state == EHttpRequest::kReady && m_settings->addressFault == EAddressFault::kSlow && !answer.empty()) {
        client->answer = answer;
        client->phase = EPhase::kHolding;
        client->since = now;
        return;
    }
    StartWriting(client, answer, now);
}

void CAddressServerRole::Handle(const pollfd* fds, size_t count, uint32_t now)
{
    // Only the first count - 1 clients have pollfd entries; clients accepted later wait for the
    // next Collect.
    const size_t clients = std::min(count - 1, m_clients.size());
    for (size_t i = 0; i < clients; ++i) {
        CClient* client = m_clients[i].get();
        const short revents = fds[1 + i].revents;
        if (revents == 0 || !client->stream.IsOpen())
            continue;
        if (client->phase == EPhase::kWriting) {
            if (!client->stream.Flush(now))
                client->stream.Close();
            else
                FinishWriting(client, now);
        } else if (client->phase == EPhase::kReading || client->phase == EPhase::kLingering) {
            OnReadable(client, now);
        } else if (revents & (POLLHUP | POLLERR)) {
            client->stream.Close();  // a held client that gave up
        }
    }
    // Accepting after the client loop keeps the new client out of this round's index matching.
    if (count > 0 && (fds[0].revents & POLLIN)) {
        const NvSocket s = AcceptService(m_listen);
        if (s != kNoSocket && m_clients.size() >= kMaxClients)
            NvCloseSocket(s);
        else if (s != kNoSocket)
            m_clients.push_back(std::make_unique<CClient>(s, now));
    }
}

void CAddressServerRole::Tick(uint32_t now)
{
    for (auto& client : m_clients) {
        if (!client->stream.IsOpen())
            continue;
        // Unsigned subtraction stays correct when the millisecond clock wraps around.
        const uint32_t inPhase = now - client->since;
        switch (client->phase) {
        case EPhase::kReading:
        case EPhase::kWriting:
            // The idle limit runs from the stream's last activity, not from the phase start, so a
            // client that keeps trickling bytes stays open.
            if (now - client->stream.LastActive() >= kAddressIdleMs)
                client->stream.Close();
            break;
        case EPhase::kHolding:
            if (inPhase >= m_settings->slowMs)
                StartWriting(client.get(), client->answer, now);
            break;
        case EPhase::kLingering:
            if (inPhase >= kAddressLingerMs)
                client->stream.Close();
            break;
        }
    }
    // Closed clients are removed only here, between rounds, never inside Handle.
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](const std::unique_ptr<CClient>& c) { return !c->stream.IsOpen(); }),
                    m_clients.end());
}
