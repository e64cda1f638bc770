// The discovery-service lookup against a scripted service on 127.0.0.1, and
// where the service is looked for ("Serversoft.dat", the settings).
#include "RemotePeers.h"

#include "platform/Clock.h"
#include "platform/Settings.h"
#include "remote/DiscoveryServiceLookup.h"
#include "remote/DiscoveryServiceSettings.h"
#include "session/SessionPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using remotetest::CConfigFolder;
using sessiontest::Bytes;
using sessiontest::CLineSink;
using sessiontest::CListeningPeer;
using sessiontest::Image;

const uint8_t kLoopback[4] = {127, 0, 0, 1};

// Payload pieces of an answer, written the way the service writes them.
void AddByte(Bytes* b, uint8_t v) { b->push_back(v); }
void AddShort(Bytes* b, uint16_t v)
{
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void AddString(Bytes* b, const std::string& text)
{
    const auto n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        b->push_back(static_cast<uint8_t>(n >> (8 * i)));
    b->insert(b->end(), text.begin(), text.end());
    // The padding counts from the field's own start, not the payload's.
    b->insert(b->end(), (4 - n % 4) % 4, 0);
}

Bytes FoundAnswer(const std::string& address, uint16_t port, uint8_t publicOpen, uint8_t relay)
{
    Bytes p;
    AddByte(&p, 1);
    AddByte(&p, 0x5A);
    AddString(&p, address);
    AddShort(&p, port);
    AddByte(&p, publicOpen);
    AddByte(&p, relay);
    return Image(0, 18004, p);
}

class DiscoveryLookupTest : public testing::Test {
protected:
    void TearDown() override { CloseDiscoveryClient(); }

    // Runs one lookup of "Villa" against the peer, which queues answer (if
    // any) before the request goes out. The client is opened first so that
    // the peer can accept it; the lookup then finds it current and only says
    // "Connected." again.
    bool Lookup(const Bytes& answer, bool closeAfterAnswer = false)
    {
        if (!OpenDiscoveryClient(kLoopback, m_peer.Port(), &m_sink))
            return false;
        const std::vector<std::string> opening = {"Connecting to Discovery Service...", "Connected."};
        EXPECT_EQ(m_sink.lines, opening);
        m_sink.lines.clear();
        if (!m_peer.Accept())
            return false;
        if (!answer.empty())
            m_peer.Write(answer);
        if (closeAfterAnswer)
            m_peer.CloseConnection();
        return FindSystemViaDiscovery("Villa", kDiscoveryServiceName, kLoopback, m_peer.Port(), &m_sink);
    }

    CFakeClock m_clock{0xFFFF0000u};   // the 60 s rule across the counter's wrap
    CScopedClock m_clockScope{&m_clock};
    CListeningPeer m_peer;
    CLineSink m_sink;
};

TEST_F(DiscoveryLookupTest, RequestGoesOutAsOneRecordOfTwoStrings)
{
    ASSERT_TRUE(Lookup(FoundAnswer("10.1.2.3", 4000, 1, 0)));
    const Bytes expected = {
        0x00, 0x00, 0x53, 0x46, 0x20, 0x00, 0x00, 0x00,              // sink 0, code 18003, 32 bytes
        0x05, 0x00, 0x00, 0x00, 'V', 'i', 'l', 'l', 'a', 0, 0, 0,      // system name, padded
        0x0F, 0x00, 0x00, 0x00, 'N', 'o', 'r', 'v', 'a', 'n', 'e', ' ',
        'S', 'e', 'r', 'v', 'i', 'c', 'e', 0,                          // service name, padded
    };
    EXPECT_EQ(m_peer.Read(expected.size()), expected);
}

TEST_F(DiscoveryLookupTest, FoundSystemIsStoredAndReported)
{
    struct Case {
        uint8_t publicOpen;
        uint8_t relay;
        std::vector<std::string> tail;   // lines after "Found system at ..."
    };
    const Case cases[] = {
        {1, 0, {}},
        {0, 1, {"Public port closed.", "Relay mode is ON."}},
        {7, 2, {"Relay mode is ON."}},   // any non-zero byte is on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.publicOpen) << "/" << int(c.relay));
        m_sink.lines.clear();
        ASSERT_TRUE(Lookup(FoundAnswer("10.1.2.3", 65000, c.publicOpen, c.relay)));
        std::vector<std::string> expected = {"Connected.", "Sending GATEWAY remote connection request...",
                                             "Remote connection authorized.", "Found system at 10.1.2.3:65000."};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(m_sink.lines, expected);
        CDiscoveryClient* client = GetDiscoveryClient();
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->GetFoundAddress(), "10.1.2.3");
        EXPECT_EQ(client->GetFoundPort(), 65000);
        EXPECT_EQ(client->IsPublicPortOpen(), c.publicOpen != 0);
        EXPECT_EQ(client->IsRelayMode(), c.relay != 0);
        CloseDiscoveryClient();
    }
}

TEST_F(DiscoveryLookupTest, RefusedAnswersGiveTheirErrorLine)
{
    Bytes notFound;
    AddByte(&notFound, 0);
    Bytes truncated;   // found, then the record ends inside the address
    AddByte(&truncated, 1);
    AddByte(&truncated, 0);
    AddShort(&truncated, 9);
    Bytes noPort;      // the address is there, the port is not
    AddByte(&noPort, 1);
    AddByte(&noPort, 0);
    AddString(&noPort, "10.1.2.3");
    Bytes hugeString;  // a length beyond the record
    AddShort(&hugeString, 0xFFFF);
    AddShort(&hugeString, 0x7FFF);

    struct Case {
        const char* what;
        Bytes answer;
        bool closeAfter;
        std::string line;
    };
    const Case cases[] = {
        {"not found", Image(0, 18004, notFound), false, "ERROR: System not found"},
        {"service error", sessiontest::StringAnswer(0, 18000, "Maintenance"), false, "ERROR: Maintenance"},
        {"unknown code", Image(0, 18001, {}), false, "ERROR: Unrecognized response (18001)"},
        {"empty 18004", Image(0, 18004, {}), false, "ERROR: Unrecognized response (18004)"},
        {"truncated 18004", Image(0, 18004, truncated), false, "ERROR: Unrecognized response (18004)"},
        {"18004 without port", Image(0, 18004, noPort), false, "ERROR: Unrecognized response (18004)"},
        {"18000 string too long", Image(0, 18000, hugeString), false, "ERROR: Unrecognized response (18000)"},
        {"negative length", Image(0, 18004, {}, -5), false, "ERROR: Communication to Discovery Service failed"},
        {"huge length", Image(0, 18004, {}, 0x7FFFFFFF), false, "ERROR: Communication to Discovery Service failed"},
        {"half a header, then closed", Bytes{0, 0, 0x54}, true, "ERROR: Communication to Discovery Service failed"},
        {"closed without answer", Bytes{}, true, "ERROR: Communication to Discovery Service failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.lines.clear();
        EXPECT_FALSE(Lookup(c.answer, c.closeAfter));
        ASSERT_FALSE(m_sink.lines.empty());
        EXPECT_EQ(m_sink.lines.back(), c.line);
        EXPECT_EQ(m_sink.lines.size(), 3u);   // connected, sending, error
        CloseDiscoveryClient();
    }
}

TEST_F(DiscoveryLookupTest, SilentServiceIsGivenUpAfterSixtySecondsOfSilence)
{
    // Half a record keeps the connection busy; the silence is counted from
    // its last byte.
    const uint32_t start = m_clock.TickCount();
    EXPECT_FALSE(Lookup(Bytes{0, 0, 0x54, 0x46}));
    EXPECT_EQ(m_sink.lines.back(), "ERROR: Communication to Discovery Service failed");
    const uint32_t waited = m_clock.TickCount() - start;
    EXPECT_GT(waited, CDiscoveryClient::kIdleTimeoutMs);
    EXPECT_LE(waited, CDiscoveryClient::kIdleTimeoutMs + 2 * CDiscoveryClient::kPollMs);
}

TEST_F(DiscoveryLookupTest, RefusedConnectionLeavesTheClientUntilClosed)
{
    const uint16_t port = m_peer.Port();
    m_peer.StopListening();
    EXPECT_FALSE(FindSystemViaDiscovery("Villa", kDiscoveryServiceName, kLoopback, port, &m_sink));
    const std::vector<std::string> expected = {
        "Connecting to Discovery Service...",
        "ERROR: Cannot connect to Discovery Service. Error #10061 in connect(): Connection refused.\n"};
    EXPECT_EQ(m_sink.lines, expected);
    ASSERT_NE(GetDiscoveryClient(), nullptr);
    // A lookup on the unconnected client says why it cannot send.
    EXPECT_FALSE(GetDiscoveryClient()->FindGateway("Villa", kDiscoveryServiceName));
    EXPECT_EQ(GetDiscoveryError(), "Not connected to Discovery Service. Error #10061 in connect(): Connection refused.");
    CloseDiscoveryClient();
    EXPECT_EQ(GetDiscoveryClient(), nullptr);
    EXPECT_EQ(GetDiscoveryError(), "No Instance created");
}

// Where the service is looked for. The program path is a made-up file in a
// fresh folder, so "Serversoft.dat" beside it is the test's own.
class DiscoveryServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_config.Folder().empty());
        m_folder = m_config.Folder();
        m_programPath = m_folder + "/nvupdate";
        SetDiscoveryHost("127.0.0.2");
    }
    void TearDown() override
    {
        // The folder itself goes with m_config.
        std::remove((m_folder + "/Serversoft.dat").c_str());
    }
    void SetDiscoveryHost(const std::string& host)
    {
        m_config.WriteIni("[Servers]\nDiscoveryHost=" + host + "\nFallbackDiscoveryAddress=127.0.0.9\n");
    }
    void WriteServerFile(const std::string& content)
    {
        std::ofstream(m_folder + "/Serversoft.dat", std::ios::binary) << content;
    }

    CConfigFolder m_config{"nvdisco"};
    std::string m_folder;
    std::string m_programPath;
};

TEST_F(DiscoveryServerTest, ServerFileContents)
{
    struct Case {
        std::string content;
        std::string address;   // "" with port 0: the file is ignored
        uint16_t port;
    };
    const Case cases[] = {
        {"10.0.0.5:7000", "10.0.0.5", 7000},
        {"10.0.0.5:500\r\n", "10.0.0.5", 500},
        {"a:b:600", "a:b", 600},                   // the last colon divides
        {"10.0.0.5:65537", "10.0.0.5", 1},         // modulo 65536
        {"10.0.0.5:0", "", 0},
        {"10.0.0.5:65536", "", 0},
        {"10.0.0.5:x", "", 0},
        {"10.0.0.5", "", 0},
        {"", "", 0},
        // 40 bytes with the colon at 35: only 31 are read, none is a colon.
        {std::string(35, '1') + ":7000", "", 0},
        {std::string(30, '1') + ":7000", std::string(30, '1'), 0},   // port cut off: "" -> 0
        {std::string(29, '1') + ":7000", std::string(29, '1'), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        WriteServerFile(c.content);
        std::string address;
        uint16_t port = 0;
        ASSERT_TRUE(GetDiscoveryServer(&address, &port, m_programPath));
        if (c.port != 0) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_EQ(address, "127.0.0.2");   // the host name setting, resolved
            EXPECT_EQ(port, 500);
        }
    }
}

TEST_F(DiscoveryServerTest, WithoutFileTheHostNameThenTheFallbackIsUsed)
{
    const CDiscoveryServerSettings resolved(m_programPath);
    EXPECT_TRUE(resolved.IsValid());
    EXPECT_EQ(resolved.GetHostName(), "127.0.0.2");
    EXPECT_EQ(resolved.GetAddressText(), "127.0.0.2");
    const uint8_t bytes[4] = {127, 0, 0, 2};
    EXPECT_EQ(std::vector<uint8_t>(resolved.GetAddressBytes(), resolved.GetAddressBytes() + 4),
              std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(resolved.GetPort(), 500);

    // A name that does not resolve (outside the lab only numbers resolve, so
    // this asks no name server).
    SetDiscoveryHost("nowhere.invalid");
    EXPECT_FALSE(CDiscoveryServerSettings(m_programPath).IsValid());
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(GetDiscoveryServer(&address, &port, m_programPath));
    EXPECT_EQ(address, "127.0.0.9");
    EXPECT_EQ(port, 500);

    // A program path without a folder finds no file.
    EXPECT_FALSE(CDiscoveryServerSettings("nvupdate").ReadServerFile("nvupdate"));
}

}  // namespace
