// The Internet servers of "nvsim services": their byte-level decisions, and
// the three roles as a child process on 127.0.0.1 driven through raw sockets
// (the relay against a scripted gateway in the test), with their switches
// flipped over the control channel while the process runs.
#include "protocol/NVMSG.h"
#include "sim/AddressServerRole.h"
#include "sim/ControlChannel.h"
#include "sim/DiscoveryServiceRole.h"
#include "sim/RelayRole.h"
#include "sim/ServicesOptions.h"
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the text's bytes only, with no terminating zero.
Bytes AsBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Builds the wire image of a lookup record (code 18003) holding the name and a fixed service
// string. The sink given here is echoed in the first byte of the answer.
Bytes LookupRequest(const std::string& name, int16_t sink = 0)
{
    CNVMSG request(sink, 18003);
    request.PutString(name);
    request.PutString("Norvane Service");
    const uint8_t* image = request.GetWireImage();
    return Bytes(image, image + request.GetWireSize());
}

// Lays out a zeroed relay request. The name fills up to the first 32 bytes, and the port follows
// in bytes 32 to 35, lowest byte first: 0x01020304 gives 04 03 02 01. A 32-byte name leaves no
// zero byte, and that request is refused.
Bytes RelayRequest(const std::string& name, uint32_t port)
{
    Bytes request(kRelayRequestSize, 0);
    std::memcpy(request.data(), name.data(), std::min<size_t>(name.size(), 32));
    for (int i = 0; i < 4; ++i)
        request[32 + i] = static_cast<uint8_t>(port >> (8 * i));
    return request;
}

// Wraps the body in an HTTP/1.0 POST whose Content-Length is the body size; "USERNAME=HOUSE" gives
// 14.
std::string HttpRequest(const std::string& body)
{
    return "POST /cgi-bin/getaddr.pl HTTP/1.0\r\nUser-Agent: Norvane\r\nHost: services.test\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-cache\r\n\r\n" + body;
}

// What an 18004 or 18000 record says, read field by field.
struct Answer {
    int16_t code = 0;
    // A nonzero value means the address, port and two flag bytes follow.
    uint8_t found = 0;
    std::string address;
    int16_t port = 0;
    uint8_t publicOpen = 0;
    uint8_t relay = 0;
    std::string error;
    bool complete = false;  // every field was there and nothing followed
};

// Fewer than 8 bytes cannot hold a header, so the default Answer is returned with code 0 and
// complete false. An 18000 record carries one error string. An 18004 record carries a found byte
// and a second byte, plus the address fields when found is set.
Answer ReadAnswer(const Bytes& image)
{
    Answer a;
    if (image.size() < 8)
        return a;
    CNVMSG record(image.data());
    a.code = record.GetCode();
    if (a.code == 18000) {
        a.complete = record.GetString(&a.error);
    } else if (a.code == 18004) {
        // Read only to advance past the second byte.
        uint8_t unused = 0;
        a.complete = record.GetByte(&a.found) && record.GetByte(&unused);
        if (a.complete && a.found)
            a.complete = record.GetString(&a.address) && record.GetShort(&a.port) &&
                         record.GetByte(&a.publicOpen) && record.GetByte(&a.relay);
    }
    // A record counts as complete only when the fields read end exactly at the payload's end.
    a.complete = a.complete && record.GetCursor() == record.GetPayloadLength();
    return a;
}

// A blocking loopback TCP peer; every wait has a time limit.
class Peer {
public:
    Peer() = default;
    // Takes over fd; the destructor closes it.
    explicit Peer(int fd) : m_fd(fd) {}
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Setting -1 keeps the destructor from closing the descriptor a second time.
        m_fd = -1;
    }
    // Copying is forbidden so that two Peers never close the same descriptor.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // receiveBuffer > 0: a small receive window, for a receiver that lags.
    bool Connect(uint16_t port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, so the small buffer applies from the connection's start.
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    bool Send(const Bytes& data)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed call instead of a SIGPIPE that
        // would end the test. Success means the whole buffer went out in one call.
        return ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    bool Send(const std::string& text) { return Send(AsBytes(text)); }
    // Exactly n bytes within timeoutMs; empty on time-out or close.
    Bytes Read(size_t n, int timeoutMs = 3000)
    {
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{m_fd, POLLIN, 0};
            // Each wait gets the full timeoutMs, so a slow trickle can take longer than timeoutMs
            // in total.
            if (::poll(&p, 1, timeoutMs) != 1)
                return {};
            const ssize_t r = ::recv(m_fd, out.data() + got, n - got, 0);
            // A close or an error mid-read discards what already arrived.
            if (r <= 0)
                return {};
            got += static_cast<size_t>(r);
        }
        return out;
    }
    // One record: header and the payload its length announces.
    Bytes ReadRecord()
    {
        Bytes header = Read(8);
        if (header.empty())
            return {};
        int32_t length = 0;
        // The length sits at offset 4 and is copied in host byte order.
        std::memcpy(&length, header.data() + 4, 4);
        // A negative length or one above 4096 is treated as a failed read, not as a size to
        // allocate.
        if (length < 0 || length > 4096)
            return {};
        Bytes payload = Read(static_cast<size_t>(length));
        if (payload.size() != static_cast<size_t>(length))
            return {};
        header.insert(header.end(), payload.begin(), payload.end());
        return header;
    }
    // Everything until the peer closes (at most timeoutMs, at most 64 KiB);
    // *closed tells whether it did.
    std::string ReadToClose(int timeoutMs, bool* closed)
    {
        // Stops on a timeout (closed stays false), on a close or error (closed true), or once 64
        // KiB have come.
        std::string text;
        *closed = false;
        char buffer[4096];
        while (text.size() < 65536) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1)
                return text;
            const ssize_t r = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (r <= 0) {
                *closed = true;
                return text;
            }
            text.append(buffer, static_cast<size_t>(r));
        }
        return text;
    }
    bool ClosedWithin(int timeoutMs)
    {
        bool closed = false;
        // True only when the peer closed without sending a single byte first.
        return ReadToClose(timeoutMs, &closed).empty() && closed;
    }
    // Nothing arrives within ms and the connection stays open.
    bool SilentFor(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A close would make the socket readable, so poll returning 0 also proves the connection
        // is still open.
        return ::poll(&p, 1, ms) == 0;
    }

private:
    int m_fd = -1;
};

// The scripted gateway the relay connects to.
class Listener {
public:
    // Binds loopback port 0 and reads back the port the kernel chose.
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        m_port = ntohs(local.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }
    // -1 when nobody connected within timeoutMs.
    int Accept(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        // Polls first, so a gateway nobody connects to gives -1 instead of blocking.
        return ::poll(&p, 1, timeoutMs) == 1 ? ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// ---- byte-level decisions ----

TEST(ServerRolesBytes, HttpRequestIsReadToTheEndOfItsBody)
{
    // Every case parses raw bytes. When the result is kReady, the body must match, cut at
    // Content-Length.
    struct Case {
        const char* what;
        std::string bytes;
        EHttpRequest expected;
        std::string body;
    };
    // "Body still short" keeps the headers plus 3 body bytes. "Length in any case" checks that the
    // header name is case-insensitive, the spaces around the value are ignored, and only 2 of the
    // 3 body bytes are taken.
    const Case cases[] = {
        {"whole request", HttpRequest("USERNAME=HOUSE"), EHttpRequest::kReady, "USERNAME=HOUSE"},
        {"headers not ended", "POST /cgi-bin/getaddr.pl HTTP/1.0\r\nContent-Length: 4\r\n", EHttpRequest::kIncomplete,
         ""},
        {"body still short", HttpRequest("USERNAME=HOUSE").substr(0, HttpRequest("").size() + 3),
         EHttpRequest::kIncomplete, ""},
        {"no length: no body", "POST / HTTP/1.0\r\n\r\nUSERNAME=X", EHttpRequest::kReady, ""},
        {"length in any case", "POST / HTTP/1.0\r\ncontent-LENGTH:  2 \r\n\r\nabc", EHttpRequest::kReady, "ab"},
        {"length not a number", "POST / HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", EHttpRequest::kBad, ""},
        {"negative length", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", EHttpRequest::kBad, ""},
        {"length past the limit", "POST / HTTP/1.0\r\nContent-Length: 4097\r\n\r\n", EHttpRequest::kBad, ""},
        {"endless headers", "POST / HTTP/1.0\r\nX: " + std::string(kHttpMaxHeader, 'a'), EHttpRequest::kBad, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        std::string body;
        EXPECT_EQ(ParseHttpRequest(AsBytes(c.bytes), &line, &body), c.expected) << c.what;
        if (c.expected == EHttpRequest::kReady) {
            EXPECT_EQ(body, c.body) << c.what;
        }
    }
}

// 31 name bytes leave room for the zero byte; 32 fill the field and are refused.
TEST(ServerRolesBytes, RelayRequestNeedsTheNamesZeroByte)
{
    std::string name;
    uint32_t port = 0;
    ASSERT_TRUE(ParseRelayRequest(RelayRequest(std::string(31, 'N'), 0x01020304).data(), &name, &port));
    EXPECT_EQ(name, std::string(31, 'N'));
    EXPECT_EQ(port, 0x01020304u);
    EXPECT_FALSE(ParseRelayRequest(RelayRequest(std::string(32, 'N'), 443).data(), &name, &port));

    // A 40-byte challenge is cut to 31 bytes and a zero, so the reply reads as a 31-character C
    // string.
    const auto reply = RelayReply(std::string(40, 'c'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data())), std::string(31, 'c'));
}

TEST(ServerRolesBytes, DiscoveryRecordsAreFramedAndBounded)
{
    CServicesSettings settings;
    CServiceLog log;
    Bytes out;
    // A record cut short waits for the rest.
    Bytes in = LookupRequest("Villa");
    const Bytes whole = in;
    // Dropping the last 3 bytes leaves a record cut short.
    in.resize(in.size() - 3);
    EXPECT_TRUE(ServeDiscoveryRecords(settings, &in, &out, &log));
    EXPECT_TRUE(out.empty());
    // An incomplete record is left in the input untouched, waiting for the rest.
    EXPECT_EQ(in.size(), whole.size() - 3);

    // Strings that run past the payload get an error text, not a crash.
    Bytes bad = {0, 0, 0x53, 0x46, 8, 0, 0, 0, 0, 1, 0, 0, 'V', 'i', 'l', 'l'};
    out.clear();
    EXPECT_TRUE(ServeDiscoveryRecords(settings, &bad, &out, &log));
    EXPECT_EQ(ReadAnswer(out).error, "Malformed request");
    // The malformed record is consumed once it has been answered.
    EXPECT_TRUE(bad.empty());

    // Both lengths are impossible, and ServeDiscoveryRecords returns false for each, as it does
    // for a connection it gives up on.
    for (int32_t length : {-1, kDiscoveryMaxPayload + 1}) {
        Bytes frame = {0, 0, 0x53, 0x46};
        for (int i = 0; i < 4; ++i)
            frame.push_back(static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i)));
        EXPECT_FALSE(ServeDiscoveryRecords(settings, &frame, &out, &log)) << length;
    }
}

TEST(ServerRolesOptions, SystemSpecsAndSwitchLines)
{
    CServiceSystem system;
    std::string error;
    ASSERT_TRUE(ParseSystemSpec(
        "HOUSE,public=203.0.113.31:444,gateway=127.0.0.1:4000,relay=1,open=0,challenge=abc,number=1001", &system,
        &error));
    EXPECT_EQ(system.name, "HOUSE");
    EXPECT_EQ(DottedText(system.publicAddress), "203.0.113.31");
    EXPECT_EQ(system.publicPort, 444);
    EXPECT_EQ(system.gatewayPort, 4000);
    EXPECT_TRUE(system.relayMode);
    EXPECT_FALSE(system.publicOpen);
    EXPECT_EQ(system.challenge, "abc");
    EXPECT_EQ(system.number, 1001u);
    // Refused in order: an empty spec, a missing name, an address with three parts, a port above
    // 65535, a relay value other than 0 or 1, an unknown key, and a key without a value.
    for (const char* bad : {"", ",public=1.2.3.4:5", "H,public=1.2.3:5", "H,public=1.2.3.4:70000", "H,relay=2",
                            "H,colour=red", "H,open"})
        EXPECT_FALSE(ParseSystemSpec(bad, &system, &error)) << bad;

    CServicesSettings settings;
    std::string message;
    const char* good[] = {"system A", "system A,challenge=x", "discovery-error Maintenance", "address-fault slow 500",
                          "relay-fault silent"};
    for (const char* line : good)
        EXPECT_TRUE(ApplyServicesControlLine(line, &settings, &message)) << line;
    ASSERT_EQ(settings.systems.size(), 1u);  // the second line replaced A
    EXPECT_EQ(settings.systems[0].challenge, "x");
    // The slow fault's delay comes from its number, 500.
    EXPECT_EQ(settings.slowMs, 500u);
    // Refused: an unknown fault, a fault missing its value or name, an error line without text,
    // and an unknown word.
    for (const char* line : {"address-fault status 5", "address-fault late", "relay-fault", "discovery-error", "bogus"})
        EXPECT_FALSE(ApplyServicesControlLine(line, &settings, &message)) << line;
    // Reset clears the faults and the discovery error but keeps the configured systems.
    EXPECT_TRUE(ApplyServicesControlLine("reset", &settings, &message));
    EXPECT_TRUE(settings.discoveryError.empty());
    EXPECT_EQ(settings.addressFault, EAddressFault::kNone);
    EXPECT_EQ(settings.relayFault, ERelayFault::kNone);
    EXPECT_EQ(settings.systems.size(), 1u);
}

// ---- the roles as a process on 127.0.0.1 ----

class ServerRoles : public ::testing::Test {
protected:
    // A single services process serves the whole suite. Its three ports are 0, so the kernel
    // chooses them and the process prints them, and Port reads them from its output. HOUSE has a
    // relay and a second address pair; Villa has only a public pair.
    static void SetUpTestSuite()
    {
        s_dir = std::filesystem::temp_directory_path() / ("nvsim-services-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_dir);
        s_children = new CChildProcesses(s_dir.string());
        s_control = (s_dir / "ctl").string();
        s_pid = s_children->Start("", {CLab::SimPath(), "services", "--bind", "127.0.0.1", "--discovery-port", "0",
                                       "--address-port", "0", "--relay-port", "0", "--control", s_control,
                                       "--system",
                                       "HOUSE,public=203.0.113.31:2000,second=10.0.0.9:4000,relay=1,open=0,"
                                       "challenge=abc,number=7",
                                       "--system", "Villa,public=198.51.100.7:444"},
                                  {}, 90000);
        s_discoveryPort = Port("DISCOVERY_SERVICE_PORT");
        s_addressPort = Port("ADDRESS_SERVER_PORT");
        s_relayPort = Port("RELAY_PORT");
    }
    static void TearDownTestSuite()
    {
        EXPECT_TRUE(s_children->Stop(s_pid)) << "SIGTERM did not end the services";
        delete s_children;
        std::filesystem::remove_all(s_dir);
    }
    // Every test begins with all switches reset, so a fault flipped in one test does not leak into
    // the next.
    void SetUp() override
    {
        ASSERT_TRUE(s_children->WaitForOutput(s_pid, "READY", 10000)) << s_children->Output(s_pid);
        ASSERT_TRUE(Control("reset"));
    }

    static uint16_t Port(const char* key)
    {
        const std::string value = s_children->WaitForValue(s_pid, key, 10000);
        // A missing value gives port 0, and connections to it then fail.
        return value.empty() ? 0 : static_cast<uint16_t>(std::stoi(value));
    }
    static bool Control(const std::string& line)
    {
        std::string reply;
        // Succeeds only when the process answers exactly "ok".
        return SendControlLine(s_control, line, kControlReplyLimitMs, &reply) && reply == "ok";
    }
    // One address lookup: everything the server sent until it closed.
    static std::string AskAddress(const std::string& request, bool* closed)
    {
        // Each lookup uses its own connection, because the server closes after answering. A failed
        // connect or send gives "".
        Peer peer;
        if (!peer.Connect(s_addressPort) || !peer.Send(request))
            return "";
        return peer.ReadToClose(3000, closed);
    }

    static std::filesystem::path s_dir;
    static CChildProcesses* s_children;
    static std::string s_control;
    static pid_t s_pid;
    static uint16_t s_discoveryPort;
    static uint16_t s_addressPort;
    static uint16_t s_relayPort;
};

std::filesystem::path ServerRoles::s_dir;
CChildProcesses* ServerRoles::s_children = nullptr;
std::string ServerRoles::s_control;
pid_t ServerRoles::s_pid = -1;
uint16_t ServerRoles::s_discoveryPort = 0;
uint16_t ServerRoles::s_addressPort = 0;
uint16_t ServerRoles::s_relayPort = 0;

// All of these requests and answers share one discovery connection.
TEST_F(ServerRoles, DiscoveryAnswersFoundUnknownAndErrorOnOneConnection)
{
    Peer peer;
    ASSERT_TRUE(peer.Connect(s_discoveryPort));

    ASSERT_TRUE(peer.Send(LookupRequest("HOUSE", 5)));
    const Bytes foundImage = peer.ReadRecord();
    const Answer found = ReadAnswer(foundImage);
    ASSERT_TRUE(found.complete);
    EXPECT_EQ(foundImage[0], 5);  // the request's sink number
    EXPECT_EQ(found.code, 18004);
    EXPECT_EQ(found.found, 1);
    EXPECT_EQ(found.address, "203.0.113.31");
    EXPECT_EQ(found.port, 2000);
    EXPECT_EQ(found.publicOpen, 0);
    // These values match the HOUSE spec given at start-up: the public pair, open=0 and relay=1.
    EXPECT_EQ(found.relay, 1);

    ASSERT_TRUE(peer.Send(LookupRequest("house")));  // names match byte for byte
    const Answer unknown = ReadAnswer(peer.ReadRecord());
    EXPECT_TRUE(unknown.complete);
    EXPECT_EQ(unknown.code, 18004);
    EXPECT_EQ(unknown.found, 0);

    // While this switch is on, every lookup is answered with an 18000 record carrying the text.
    ASSERT_TRUE(Control("discovery-error Maintenance"));
    ASSERT_TRUE(peer.Send(LookupRequest("HOUSE")));
    const Answer error = ReadAnswer(peer.ReadRecord());
    EXPECT_EQ(error.code, 18000);
    EXPECT_EQ(error.error, "Maintenance");

    // Two requests in one write, after another code: each gets its answer in order.
    Bytes both = LookupRequest("Villa");
    const Bytes other = {0, 0, 0x51, 0x46, 0, 0, 0, 0};  // 18001, empty
    both.insert(both.begin(), other.begin(), other.end());
    // Reset removes the error, so the Villa lookup is answered normally.
    ASSERT_TRUE(Control("reset"));
    ASSERT_TRUE(peer.Send(both));
    // The record with the other code gets an error answer naming its code. The Villa answer
    // follows it.
    EXPECT_EQ(ReadAnswer(peer.ReadRecord()).error, "Unsupported request (18001)");
    const Answer villa = ReadAnswer(peer.ReadRecord());
    EXPECT_EQ(villa.address, "198.51.100.7");
    // Villa's spec sets neither relay nor open, so its answer shows relay 0 and open 1.
    EXPECT_EQ(villa.relay, 0);
    EXPECT_EQ(villa.publicOpen, 1);
}

TEST_F(ServerRoles, DiscoveryClosesOnAnImpossibleLengthAndServesOthersOn)
{
    Peer bad;
    ASSERT_TRUE(bad.Connect(s_discoveryPort));
    // A length field that no frame can have makes the server drop the connection.
    ASSERT_TRUE(bad.Send(Bytes{0, 0, 0x53, 0x46, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(bad.ClosedWithin(3000));

    Peer quiet;  // a half record, then nothing
    ASSERT_TRUE(quiet.Connect(s_discoveryPort));
    ASSERT_TRUE(quiet.Send(Bytes{0, 0, 0x53}));

    Peer good;
    ASSERT_TRUE(good.Connect(s_discoveryPort));
    ASSERT_TRUE(good.Send(LookupRequest("Villa")));
    // The half record on the quiet connection does not hold up an answer on another connection.
    EXPECT_EQ(ReadAnswer(good.ReadRecord()).found, 1);
}

TEST_F(ServerRoles, AddressAnswerHasTheShapeOfAWebServersReply)
{
    bool closed = false;
    // The fields are the number, name, "x", the public pair, the second pair and the challenge.
    // They total 45 bytes, which is the Content-Length.
    const std::string data = "7|HOUSE|x|203.0.113.31|2000|10.0.0.9|4000|abc";
    EXPECT_EQ(AskAddress(HttpRequest("USERNAME=HOUSE"), &closed),
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 45\r\n\r\n" + data);
    EXPECT_TRUE(closed);
    // Without a second pair, fields 6 and 7 repeat the public one.
    EXPECT_NE(AskAddress(HttpRequest("USERNAME=Villa"), &closed)
                  .find("\r\n\r\n1|Villa|x|198.51.100.7|444|198.51.100.7|444|"),
              std::string::npos);
    EXPECT_TRUE(closed);
}

// Each row sets a switch, makes one request, and checks the reply's start, its end, and that the
// server closed.
TEST_F(ServerRoles, AddressServerSwitchesAndBadRequests)
{
    struct Case {
        const char* what;
        const char* control;
        std::string request;
        std::string expectStart;  // what the reply begins with
        std::string expectEnd;    // and ends with
    };
    const std::string ok = HttpRequest("USERNAME=HOUSE");
    const Case cases[] = {
        {"unknown name", "reset", HttpRequest("USERNAME=Nobody"), "HTTP/1.0 200 OK\r\n", "\r\n\r\nERROR: no such system"},
        {"no name", "reset", HttpRequest("NAME=HOUSE"), "HTTP/1.0 200 OK\r\n", "\r\n\r\nERROR: no such system"},
        {"non-200", "address-fault status", ok, "HTTP/1.0 503 Service Unavailable\r\n", "Service Unavailable"},
        {"wrong name", "address-fault wrong-name", ok, "HTTP/1.0 200 OK\r\n", "\r\n7|NOT-HOUSE|x|203.0.113.31|2000|10.0.0.9|4000|abc"},
        {"other path", "reset", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n", "Not Found"},
        {"garbage", "reset", std::string("\x01\x02\r\n\r\n", 6), "HTTP/1.0 404 Not Found\r\n", "Not Found"},
        {"bad length", "reset", "POST /cgi-bin/getaddr.pl HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n",
         "HTTP/1.0 400 Bad Request\r\n", "Bad Request"},
        {"oversized headers", "reset", "POST /x HTTP/1.0\r\nX: " + std::string(9000, 'a'), "HTTP/1.0 400 Bad Request\r\n",
         "Bad Request"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Control(c.control)) << c.what;
        bool closed = false;
        const std::string reply = AskAddress(c.request, &closed);
        EXPECT_EQ(reply.compare(0, c.expectStart.size(), c.expectStart), 0) << c.what << ": " << reply;
        EXPECT_TRUE(reply.size() >= c.expectEnd.size() &&
                    reply.compare(reply.size() - c.expectEnd.size(), c.expectEnd.size(), c.expectEnd) == 0)
            << c.what << ": " << reply;
        EXPECT_TRUE(closed) << c.what;
    }

    // With the oversize switch on, the reply grows past 2000 bytes and still contains the usual
    // record.
    ASSERT_TRUE(Control("address-fault oversize"));
    bool closed = false;
    const std::string big = AskAddress(ok, &closed);
    EXPECT_GT(big.size(), 2000u);
    EXPECT_NE(big.find("\r\n\r\n7|HOUSE|x|203.0.113.31|2000|10.0.0.9|4000|abc"), std::string::npos);

    // With the close switch on, the server closes without sending anything.
    ASSERT_TRUE(Control("address-fault close"));
    EXPECT_EQ(AskAddress(ok, &closed), "");
    EXPECT_TRUE(closed);
}

TEST_F(ServerRoles, SlowAddressServerSaysNothingThenAnswers)
{
    ASSERT_TRUE(Control("address-fault slow 1500"));
    Peer peer;
    ASSERT_TRUE(peer.Connect(s_addressPort));
    ASSERT_TRUE(peer.Send(HttpRequest("USERNAME=HOUSE")));
    // The server stays quiet for 800 ms of its 1500 ms delay, then answers within the next 3
    // seconds.
    EXPECT_TRUE(peer.SilentFor(800));
    bool closed = false;
    const std::string reply = peer.ReadToClose(3000, &closed);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_TRUE(closed);
}

TEST_F(ServerRoles, RelayConnectsTheGatewayAndPipesBothWays)
{
    Listener gateway;
    // The challenge is 35 characters; the relay reply carries only its first 31.
    ASSERT_TRUE(Control("system Relayed,gateway=127.0.0.1:" + std::to_string(gateway.Port()) +
                        ",challenge=0123456789abcdef0123456789abcdefXYZ"));
    Peer client;
    ASSERT_TRUE(client.Connect(s_relayPort));
    // The request and the first gateway bytes in one write.
    Bytes request = RelayRequest("Relayed", 443);
    const std::string preamble = "CONNECTSERVERHOST\r\n\r\n";
    request.insert(request.end(), preamble.begin(), preamble.end());
    ASSERT_TRUE(client.Send(request));

    // The relay's connection to the gateway is accepted here. A -1 makes every read on this Peer
    // fail.
    Peer system(gateway.Accept(3000));
    const Bytes reply = client.Read(kRelayReplySize);
    ASSERT_EQ(reply.size(), kRelayReplySize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data())), "0123456789abcdef0123456789abcde");
    // The bytes that followed the request in the same write reach the gateway unchanged.
    EXPECT_EQ(system.Read(preamble.size()), AsBytes(preamble));

    // A large block each way, so that the relay has to hold and pass on.
    Bytes up(100000);
    Bytes down(90000);
    for (size_t i = 0; i < up.size(); ++i)
        up[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < down.size(); ++i)
        down[i] = static_cast<uint8_t>(i * 13);
    // Both blocks are sent before either is read, so the relay must carry the two directions at
    // the same time.
    ASSERT_TRUE(system.Send(down));
    ASSERT_TRUE(client.Send(up));
    EXPECT_EQ(client.Read(down.size()), down);
    EXPECT_EQ(system.Read(up.size()), up);

    // The gateway's last words reach the client before the relay closes it.
    ASSERT_TRUE(system.Send(std::string("bye")));
    system.Close();
    // "bye" must reach the client before the close that the gateway's close leads to.
    EXPECT_EQ(client.Read(3), AsBytes("bye"));
    EXPECT_TRUE(client.ClosedWithin(3000));
}

TEST_F(ServerRoles, RelayPassesOnEverythingToALaggingClientAfterTheGatewayClosed)
{
    Listener gateway;
    ASSERT_TRUE(Control("system Lag,gateway=127.0.0.1:" + std::to_string(gateway.Port()) + ",challenge=c"));
    Peer client;
    // The 16 KiB receive buffer makes the client lag, so the relay must hold data back.
    ASSERT_TRUE(client.Connect(s_relayPort, 16384));
    ASSERT_TRUE(client.Send(RelayRequest("Lag", 443)));
    const int systemFd = gateway.Accept(3000);
    ASSERT_GE(systemFd, 0);
    ASSERT_EQ(client.Read(kRelayReplySize).size(), kRelayReplySize);
    // A blocked send gives up rather than hang the test should the relay stall.
    const timeval limit{10, 0};
    ::setsockopt(systemFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    // The gateway sends far more than the buffers on the way hold and closes
    // while much of it still waits in the relay: the end of stream is seen
    // with bytes held back for the client.
    Bytes down(8 * 1048576);
    for (size_t i = 0; i < down.size(); ++i)
        down[i] = static_cast<uint8_t>((i * 31) ^ (i >> 16));
    bool sent = false;
    // Sent from a thread, because the send blocks while the relay holds data back.
    std::thread system([&] {
        Peer peer(systemFd);
        sent = peer.Send(down);
    });
    Bytes got;
    while (got.size() < down.size()) {
        // Reads at most 64 KiB at a time and pauses 500 µs between reads to keep the client slow.
        const Bytes part = client.Read(std::min<size_t>(65536, down.size() - got.size()));
        if (part.empty())
            break;
        got.insert(got.end(), part.begin(), part.end());
        ::usleep(500);
    }
    const bool complete = got.size() == down.size();
    if (!complete)
        client.Close();  // lets the relay end the session, and so the send
    system.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(complete) << got.size() << " of " << down.size() << " bytes";
    EXPECT_TRUE(got == down);
    // After delivering the last byte, the relay closes the client too.
    EXPECT_TRUE(client.ClosedWithin(3000));
}

TEST_F(ServerRoles, RelaySessionsRunSideBySide)
{
    Listener gateway;
    ASSERT_TRUE(Control("system Many,gateway=127.0.0.1:" + std::to_string(gateway.Port()) + ",challenge=c"));
    constexpr int kSessions = 8;
    std::vector<std::unique_ptr<Peer>> clients;
    std::vector<std::unique_ptr<Peer>> systems;
    // Sessions open one after another. Each accepted gateway connection is paired with the client
    // whose request came just before it.
    for (int i = 0; i < kSessions; ++i) {
        clients.push_back(std::make_unique<Peer>());
        ASSERT_TRUE(clients.back()->Connect(s_relayPort));
        ASSERT_TRUE(clients.back()->Send(RelayRequest("Many", 443)));
        ASSERT_EQ(clients.back()->Read(kRelayReplySize).size(), kRelayReplySize);
        systems.push_back(std::make_unique<Peer>(gateway.Accept(3000)));
    }
    for (int i = 0; i < kSessions; ++i)
        ASSERT_TRUE(clients[i]->Send("session " + std::to_string(i)));
    // Reading in reverse order shows that no session waits on another. "session N" is 9 bytes for
    // N from 0 to 7.
    for (int i = kSessions - 1; i >= 0; --i)
        EXPECT_EQ(systems[i]->Read(9), AsBytes("session " + std::to_string(i)));
}

TEST_F(ServerRoles, RelayFaultsAndRefusedRequests)
{
    Listener gateway;
    ASSERT_TRUE(Control("system Quiet,gateway=127.0.0.1:" + std::to_string(gateway.Port())));
    struct Case {
        const char* what;
        const char* control;
        Bytes request;
        bool answered;     // the 32 bytes come
        bool closes;       // otherwise: the relay closes, or (false) stays silent
    };
    const Case cases[] = {
        {"silence", "relay-fault silent", RelayRequest("Quiet", 443), false, false},
        {"refusal", "relay-fault refuse", RelayRequest("Quiet", 443), false, true},
        {"unknown name", "reset", RelayRequest("Nobody", 443), false, true},
        {"name without zero", "reset", RelayRequest(std::string(32, 'Q'), 443), false, true},
    };
    // In every case the relay must not have connected to the gateway, which Accept(0) checks
    // without waiting.
    for (const Case& c : cases) {
        ASSERT_TRUE(Control(c.control)) << c.what;
        Peer client;
        ASSERT_TRUE(client.Connect(s_relayPort)) << c.what;
        // The result is ignored, because the relay may close before the request is written.
        client.Send(c.request);
        if (c.closes) {
            EXPECT_TRUE(client.ClosedWithin(3000)) << c.what;
        } else {
            EXPECT_TRUE(client.SilentFor(500)) << c.what;
        }
        EXPECT_EQ(gateway.Accept(0), -1) << c.what;
    }

    // A gateway that cannot be reached: the client is let go without an answer.
    const uint16_t closedPort = [] {
        Listener gone;
        return gone.Port();
    }();
    ASSERT_TRUE(Control("system Gone,gateway=127.0.0.1:" + std::to_string(closedPort)));
    Peer client;
    ASSERT_TRUE(client.Connect(s_relayPort));
    ASSERT_TRUE(client.Send(RelayRequest("Gone", 443)));
    EXPECT_TRUE(client.ClosedWithin(3000));

    // A truncated request, then the client leaves: the relay serves on.
    {
        // Leaving the block closes the half request's connection.
        Peer half;
        ASSERT_TRUE(half.Connect(s_relayPort));
        ASSERT_TRUE(half.Send(Bytes(20, 'h')));
    }
    Peer after;
    ASSERT_TRUE(after.Connect(s_relayPort));
    // After the truncated request, a full request is still answered and still reaches the gateway.
    ASSERT_TRUE(after.Send(RelayRequest("Quiet", 7)));
    EXPECT_EQ(after.Read(kRelayReplySize).size(), kRelayReplySize);
    const int accepted = gateway.Accept(3000);
    EXPECT_GE(accepted, 0);
    if (accepted >= 0)
        ::close(accepted);
}

// A name outside ASCII ("Müller", given as UTF-8 text) is asked for in the
// code page on every way, and every role finds it in that form only.
TEST_F(ServerRoles, EveryRoleFindsANameInTheCodePage)
{
    Listener gateway;
    // The control line gives the name as UTF-8.
    ASSERT_TRUE(Control("system M\xC3\xBCller,public=198.51.100.9:444,gateway=127.0.0.1:" +
                        std::to_string(gateway.Port()) + ",challenge=ch"));
    const std::string codePage = "M\xFCller";
    const std::string utf8 = "M\xC3\xBCller";

    Peer discovery;
    ASSERT_TRUE(discovery.Connect(s_discoveryPort));
    ASSERT_TRUE(discovery.Send(LookupRequest(utf8)));  // the record carries it in the code page
    const Answer found = ReadAnswer(discovery.ReadRecord());
    EXPECT_EQ(found.found, 1);
    EXPECT_EQ(found.address, "198.51.100.9");

    struct Case {
        const char* what;
        std::string onWire;
        bool known;
    };
    // Over HTTP and over the relay, only the code-page bytes find the system; the UTF-8 bytes are
    // unknown.
    const Case cases[] = {{"code page", codePage, true}, {"UTF-8", utf8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool closed = false;
        const std::string reply = AskAddress(HttpRequest("USERNAME=" + c.onWire), &closed);
        // This system has no second pair, so its public pair fills both pairs of fields.
        const std::string expectedData =
            c.known ? "\r\n\r\n1|" + codePage + "|x|198.51.100.9|444|198.51.100.9|444|ch" : "\r\n\r\nERROR: no such system";
        EXPECT_TRUE(reply.size() >= expectedData.size() &&
                    reply.compare(reply.size() - expectedData.size(), expectedData.size(), expectedData) == 0)
            << reply;

        Peer client;
        ASSERT_TRUE(client.Connect(s_relayPort));
        ASSERT_TRUE(client.Send(RelayRequest(c.onWire, 443)));
        // A known name gets a relay reply and a connection to the gateway. An unknown one is
        // closed.
        if (c.known) {
            EXPECT_EQ(client.Read(kRelayReplySize).size(), kRelayReplySize);
            const int accepted = gateway.Accept(3000);
            EXPECT_GE(accepted, 0);
            if (accepted >= 0)
                ::close(accepted);
        } else {
            EXPECT_TRUE(client.ClosedWithin(3000));
        }
    }
}

} // namespace
