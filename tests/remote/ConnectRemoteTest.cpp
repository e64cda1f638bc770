// Reaching a system by name: the relay server's request and reply, and the
// order in which ConnectRemote tries the address server's answer and the
// relay, against scripted servers and gateways on 127.0.0.1. Fake clock.
#include "RemotePeers.h"

#include "platform/Clock.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "protocol/SocketUtil.h"
#include "remote/AddressServer.h"
#include "remote/ConnectRemote.h"
#include "remote/RelayServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

using namespace remotetest;
using sessiontest::CLineSink;
using sessiontest::CountOpenFds;

namespace {

const std::string kOkHead = "HTTP/1.0 200 OK\r\n\r\n";

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RemoteTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each fixture gets its own paced clock, installed for the fixture's lifetime by m_scoped,
        // so the connection code's timeouts below are measured on it.
        m_clock.SetRealSliceMs(2);
        m_server = std::make_unique<CNVServer>();
        // Published globally before the test body runs, so code that reaches the server through
        // g_pServer (ReusingSink below does) sees this test's instance.
        g_pServer = m_server.get();
    }
    void TearDown() override
    {
        // The server goes first and the global is cleared after, so no later test finds g_pServer
        // pointing at a destroyed object.
        m_server.reset();
        g_pServer = nullptr;
    }

    CPacedClock m_clock{100000};
    CScopedClock m_scoped{&m_clock};
    CServiceHostSettings m_settings;
    CLineSink m_sink;
    std::unique_ptr<CNVServer> m_server;
};

// The relay's reply: 32 bytes, its last byte cut off the challenge.
Bytes RelayReply(const std::string& text)
{
    // Always 32 bytes, zero-padded or truncated: "from-relay" fills 10 bytes and leaves 22 zeros,
    // and 40 characters keep only their first 32.
    Bytes reply(32, 0);
    std::copy(text.begin(), text.begin() + std::min<size_t>(text.size(), 32), reply.begin());
    return reply;
}

// The 38-byte relay request holds the name, converted from UTF-8 to the one-byte code page and cut
// to 31 bytes, then the port 443 in bytes 32 and 33, zeros elsewhere; the challenge is the reply's
// first 31 bytes.
TEST_F(RemoteTest, RelayRequestAndChallenge)
{
    struct Case {
        const char* what;
        std::string name;     // as typed (UTF-8)
        std::string onWire;   // the request's first 31 bytes
    };
    const Case cases[] = {
        {"cut after 31 bytes", std::string(40, 'N'), std::string(31, 'N')},
        // One byte a character: the cut falls after the whole "ü".
        {"code page", std::string(30, 'N') + "\xC3\xBCx", std::string(30, 'N') + "\xFC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.lines.clear();
        Bytes request;
        {
            // The script reads exactly the 38-byte request, answers, and keeps its end open until
            // the client closes, so the client's own close is what ends this peer.
            CPeerThread relay([&](CListeningPeer& peer) {
                if (!peer.Accept())
                    return;
                request = peer.Read(38);
                peer.Write(RelayReply(std::string(32, 'Z')));
                AwaitClose(peer.Fd());
            });
            m_settings.Point(1, relay.Port());
            std::string challenge;
            const NvSocket s = ConnectViaRelay(&m_sink, c.name, &challenge);
            // On failure the collected status lines are printed, since they say at which step the
            // relay attempt stopped.
            ASSERT_NE(s, kNoSocket) << testing::PrintToString(m_sink.lines);
            CloseSocket(s);
            // 32 'Z' were sent and 31 are kept, so the reply's last byte is not part of the
            // challenge.
            EXPECT_EQ(challenge, std::string(31, 'Z'));
        }
        // Built after the peer's block has closed, so the request is only compared once the script
        // has written it.
        Bytes expected(38, 0);
        std::copy(c.onWire.begin(), c.onWire.end(), expected.begin());
        expected[32] = 0xBB;  // 443, little-endian
        expected[33] = 0x01;
        EXPECT_EQ(request, expected);
        // A successful relay step leaves exactly these three lines, in this order, and nothing
        // else.
        EXPECT_EQ(m_sink.lines, (std::vector<std::string>{"Connecting to Relay Server...",
                                                          "Connected to RelayServer, Getting Challenge",
                                                          "Waiting for response from relay server..."}));
    }
}

// A service host that takes no connection is given up after 21 s with the
// usual line, not after the operating system's two minutes.
TEST_F(RemoteTest, ServiceHostThatNeverAnswersIsGivenUpAfter21Seconds)
{
    struct Case {
        const char* what;
        bool relay;
        std::string failure;
    };
    const Case cases[] = {
        {"address server", false, "ERROR: Cannot connect to Address Server"},
        {"relay server", true, "ERROR: Cannot connect to RelayServer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUnansweringHost host;
        ASSERT_NE(host.Port(), 0);
        // Point takes the address server's port first and the relay's second; both go to the same
        // host that never accepts.
        m_settings.Point(host.Port(), host.Port());
        m_sink.lines.clear();
        const int fdsBefore = CountOpenFds();
        // Fake ticks and real time are taken separately: 21 s must pass on the paced clock while
        // less than 15 real seconds go by.
        const uint32_t before = m_clock.TickCount();
        const auto realStart = std::chrono::steady_clock::now();
        std::string challenge;
        bool connected = false;
        if (c.relay) {
            const NvSocket s = ConnectViaRelay(&m_sink, "HOUSE", &challenge);
            connected = s != kNoSocket;
            CloseSocket(s);
        } else {
            sockaddr_in stored{};
            connected = LookupAddressServer(&m_sink, "HOUSE", NV_FIRST_PAIR, &stored, &challenge);
        }
        EXPECT_FALSE(connected);
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(15)) << "waited in real time";
        EXPECT_GE(m_clock.TickCount() - before, kServiceConnectLimitMs);
        // The fake wait must fall in [kServiceConnectLimitMs, kServiceConnectLimitMs + 1000), so
        // giving up neither early nor at some later system timeout passes.
        EXPECT_LT(m_clock.TickCount() - before, kServiceConnectLimitMs + 1000);
        EXPECT_EQ(m_sink.lines, (std::vector<std::string>{c.relay ? "Connecting to Relay Server..."
                                                                  : "Connecting to Address Server...",
                                                          c.failure}));
        // Giving up on a connect still under way must close its socket; the open descriptor count
        // has to return to its value from before the attempt.
        EXPECT_EQ(CountOpenFds(), fdsBefore);
    }
}

TEST_F(RemoteTest, RelayFailures)
{
    struct Case {
        const char* what;
        Bytes reply;
        bool stop;
        bool waitsFullLimit;
    };
    // A 20-byte reply falls short of the 32 the relay must send, so it fails like silence, after
    // the full reply limit; only a user stop ends at once.
    const Case cases[] = {
        {"short reply, then closed", Bytes(20, 'x'), false, true},
        {"silence", {}, false, true},
        {"stopped by the user", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.lines.clear();
        // keepGoing is the sink's answer to whether to carry on; false plays a user who stops the
        // connection.
        m_sink.keepGoing = !c.stop;
        const int fdsBefore = CountOpenFds();
        const uint32_t before = m_clock.TickCount();
        {
            CPeerThread relay([&](CListeningPeer& peer) {
                if (!peer.Accept())
                    return;
                peer.Read(38);
                // A short reply is followed straight away by a close; the empty reply instead
                // leaves the connection open and silent until the client hangs up.
                if (!c.reply.empty()) {
                    peer.Write(c.reply);
                    peer.CloseConnection();
                    return;
                }
                AwaitClose(peer.Fd());
            });
            m_settings.Point(1, relay.Port());
            std::string challenge;
            EXPECT_EQ(ConnectViaRelay(&m_sink, "HOUSE", &challenge), kNoSocket);
        }
        EXPECT_EQ(m_sink.lines.back(), "ERROR: Could not connect to system via Relay Server");
        // Every case ends with four lines: the three progress lines of a successful relay step
        // would be expected to precede the error, which is checked only as the last.
        EXPECT_EQ(m_sink.lines.size(), 4u);
        if (c.waitsFullLimit) {
            EXPECT_GE(m_clock.TickCount() - before, kRelayReplyLimitMs);
        } else {
            EXPECT_LT(m_clock.TickCount() - before, 100u);
        }
        EXPECT_EQ(CountOpenFds(), fdsBefore);
    }
    // A relay port that refuses connections fails before any challenge, so just two lines appear.
    m_sink.lines.clear();
    m_settings.Point(1, RefusedPort());
    std::string challenge;
    EXPECT_EQ(ConnectViaRelay(&m_sink, "HOUSE", &challenge), kNoSocket);
    EXPECT_EQ(m_sink.lines, (std::vector<std::string>{"Connecting to Relay Server...",
                                                      "ERROR: Cannot connect to RelayServer"}));
}

// Only the listed numbers have their own names; every other value, including 2, negative and large
// numbers, is reported as "Service".
TEST(ClientTypeName, NamesTheKnownTypes)
{
    const std::pair<int, const char*> cases[] = {
        {0, "Remote Glasspanel 800x600"}, {1, "Remote Glasspanel 240x320"}, {3, "Configurator"},
        {6, "Remote Glasspanel 800x480"}, {8, "Remote Glasspanel 240x240"}, {11, "iPhone"},
        {12, "iPhone 3G"},                {15, "iPad"},                     {16, "iPad 3G"},
        {2, "Service"},                   {-1, "Service"},                  {100, "Service"},
    };
    for (const auto& [type, name] : cases)
        EXPECT_STREQ(ClientTypeName(type), name) << type;
}

// One scripted world: an address server (answering with the gateway's port,
// or refusing), a gateway at that address, and a relay that plays a gateway
// on the relayed connection.
struct World {
    // When false, the address server's port is replaced with a refused one and both the address
    // and gateway scripts return without accepting.
    bool lookupOk = true;
    bool directAccepts = true;
    bool relayAccepts = true;
    // The relay then reads the 21 bytes the client sends first on the relayed connection and hangs
    // up without playing the login.
    bool relayDropsAfterPreamble = false;
};

class ConnectRemoteTest : public RemoteTest {
protected:
    // Starts gateway, address server and relay scripts, points the settings at them and runs
    // ConnectRemote with client type -1; the peers' scope ends before the relay count is copied
    // out.
    bool Run(const World& w, const std::string& name = "HOUSE")
    {
        std::atomic<int> relayCalls{0};
        bool result = false;
        {
            CPeerThread gateway([&](CListeningPeer& peer) {
                if (!w.lookupOk || !peer.Accept(1500))
                    return;
                PlayGatewayLogin(peer.Fd(), w.directAccepts);
                peer.CloseConnection();
            });
            CPeerThread address([&](CListeningPeer& peer) {
                if (!w.lookupOk || !peer.Accept())
                    return;
                // Reads the lookup request, whose length grows with the typed name.
                peer.Read(120 + 9 + name.size());
                peer.Write(ToBytes(kOkHead + "7|" + name + "|x|127.0.0.1|" + std::to_string(gateway.Port()) +
                                   "|a|b|from-lookup"));
                AwaitClose(peer.Fd());
            });
            CPeerThread relay([&](CListeningPeer& peer) {
                if (!peer.Accept(1500))
                    return;
                ++relayCalls;
                m_relayRequest = peer.Read(38);
                peer.Write(RelayReply("from-relay"));
                if (w.relayDropsAfterPreamble)
                    peer.Read(21);
                else
                    PlayGatewayLogin(peer.Fd(), w.relayAccepts);
                peer.CloseConnection();
                // A second relay attempt would be accepted here and counted.
                if (peer.Accept(200))
                    ++relayCalls;
            });
            m_settings.Point(w.lookupOk ? address.Port() : RefusedPort(), relay.Port());
            result = m_server->ConnectRemote(name, "secret", &m_sink, -1);
            // A successful connect leaves the gateway or relay script waiting on its end;
            // disconnecting lets it finish before the block closes.
            if (result)
                m_server->GetSocket()->Disconnect();  // lets the peers finish
            else
                EXPECT_FALSE(m_server->IsConnected());
        }
        m_relayCalls = relayCalls;
        return result;
    }

    Bytes m_relayRequest;
    int m_relayCalls = 0;
};

TEST_F(ConnectRemoteTest, OrderOfWays)
{
    struct Case {
        const char* what;
        World world;
        bool ok;
        int relayCalls;
    };
    // The relay is tried only after the lookup or the direct login fails, and exactly once in each
    // such case, whether its own login works or not.
    const Case cases[] = {
        {"lookup and direct login", {true, true, true, false}, true, 0},
        {"lookup fails, relay login", {false, true, true, false}, true, 1},
        {"lookup fails, relay login refused", {false, true, false, false}, false, 1},
        {"direct login refused, relay login", {true, false, true, false}, true, 1},
        {"direct and relay login refused", {true, false, false, false}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.lines.clear();
        const int fdsBefore = CountOpenFds();
        EXPECT_EQ(Run(c.world), c.ok);
        EXPECT_EQ(m_relayCalls, c.relayCalls);
        EXPECT_EQ(Has(m_sink.lines, "Found system OK"), c.world.lookupOk);
        EXPECT_EQ(Has(m_sink.lines, "Connection to system OK"), c.ok);
        if (c.ok) {
            EXPECT_EQ(m_sink.lines.back(), "Connection to system OK");
        }
        // The port shown is the stored address's port, so the line proves the stored address came
        // from the lookup's answer.
        if (c.world.lookupOk) {
            EXPECT_TRUE(Has(m_sink.lines, "Found system at: 127.0.0.1:" +
                                              std::to_string(ntohs(m_server->GetStoredAddress().sin_port)) +
                                              " Challenge: from-lookup"));
        }
        // No status line may contain the password, whichever way the connection took.
        for (const std::string& line : m_sink.lines) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
        EXPECT_EQ(CountOpenFds(), fdsBefore);
    }
}

TEST_F(ConnectRemoteTest, LogsInAsConfigurator)
{
    // The login record carries client type 3 and its name for -1.
    Bytes login;
    CPeerThread gateway([&](CListeningPeer& peer) {
        if (!peer.Accept())
            return;
        peer.Read(21);
        Bytes record;
        if (!peer.ReadRecord(&record))
            return;
        // The challenge answer (code 15, text "c") goes to the sink number read little-endian from
        // the request record's first two bytes.
        peer.Write(sessiontest::StringAnswer(static_cast<int16_t>(record[0] | (record[1] << 8)), 15, "c"));
        peer.ReadRecord(&login);
        peer.CloseConnection();
    });
    // Both servers refuse, so only the stored address set on the next line can be reached.
    m_settings.Point(RefusedPort(), RefusedPort());
    m_server->SetStoredAddress(MakeAddress(127, 0, 0, 1, gateway.Port()));
    // Fails because the script closes after reading the login record instead of accepting it; only
    // the record's contents are under test.
    EXPECT_FALSE(m_server->ConnectAndLogIn("", "pw", 3, ClientTypeName(3), &m_sink, kNoSocket));
    ASSERT_GT(login.size(), 32u);
    // Byte 12 of the login record's image must hold client type 3, and the name from
    // ClientTypeName(3) must appear somewhere in it.
    EXPECT_EQ(login[12], 3);
    EXPECT_NE(std::string(login.begin(), login.end()).find("Configurator"), std::string::npos);
}

// The address server accepts and stays silent while the sink says stop; ConnectRemote must end
// within 100 ms with "Done" and never reach the relay, whose script fails if anything connects
// within 200 ms.
TEST_F(ConnectRemoteTest, StopEndsWithDoneOnly)
{
    const int fdsBefore = CountOpenFds();
    {
        CPeerThread address([&](CListeningPeer& peer) {
            if (peer.Accept())
                AwaitClose(peer.Fd());
        });
        CPeerThread relay([&](CListeningPeer& peer) { EXPECT_FALSE(peer.Accept(200)); });
        m_settings.Point(address.Port(), relay.Port());
        m_sink.keepGoing = false;
        const uint32_t before = m_clock.TickCount();
        EXPECT_FALSE(m_server->ConnectRemote("HOUSE", "pw", &m_sink, -1));
        EXPECT_LT(m_clock.TickCount() - before, 100u);
    }
    EXPECT_EQ(m_sink.lines, (std::vector<std::string>{"Connecting to Address Server...",
                                                      "Connected to Address Server OK",
                                                      "Waiting from response from Address Server...", "Done"}));
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

// The session's connection closes a relayed socket whose login failed; the
// number may be handed to another file at once and must stay untouched.
class ReusingSink : public CLineSink {
public:
    // Notes the server socket's handle at the login line; at the communication error it opens
    // /dev/null once, which POSIX gives the lowest free descriptor number, so it takes the relayed
    // socket's number if that was already closed.
    void ShowStatus(std::string line) override
    {
        if (line == "Connected to system, logging in..." && g_pServer)
            relayNumber = g_pServer->GetSocket()->GetHandle();
        if (line == "ERROR: Communication error while logging in." && reusedFd < 0)
            reusedFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        CLineSink::ShowStatus(std::move(line));
    }
    int relayNumber = -1;
    int reusedFd = -1;
};

// The relay sends its reply, reads the 21 bytes the client sends first and hangs up, so the
// relayed login fails.
TEST_F(ConnectRemoteTest, FailedRelayLoginLeavesAReusedNumberOpen)
{
    ReusingSink sink;
    CPeerThread relay([&](CListeningPeer& peer) {
        if (!peer.Accept())
            return;
        peer.Read(38);
        peer.Write(RelayReply("r"));
        peer.Read(21);
        peer.CloseConnection();
    });
    m_settings.Point(RefusedPort(), relay.Port());
    EXPECT_FALSE(m_server->ConnectRemote("HOUSE", "pw", &sink, -1));
    ASSERT_GE(sink.reusedFd, 0);
    // Equal numbers show the relayed socket was closed before the error line; the following check
    // shows nothing closed that number again afterwards.
    EXPECT_EQ(sink.reusedFd, sink.relayNumber);  // the number really was reused
    // F_GETFD returns -1 for a descriptor that is not open.
    EXPECT_NE(::fcntl(sink.reusedFd, F_GETFD), -1);
    ::close(sink.reusedFd);
}

}  // namespace
