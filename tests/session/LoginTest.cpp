// Logging in: against the simulated system for the challenge and the cipher,
// and against a refused port for the connect loop. Fake clock throughout; its
// socket waits look for up to 20 real ms so the simulator can answer.
#include "SessionPeer.h"
#include "SimPeer.h"

#include "platform/Clock.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>

using namespace sessiontest;

namespace {

// Loopback in network byte order, the form OpenDirect takes here.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock.SetRealSliceMs(20);
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
    }
    void TearDown() override
    {
        // The server is destroyed before the global pointer to it is cleared, and SetUp sets that
        // pointer to the new server.
        m_server.reset();
        g_pServer = nullptr;
    }

    static std::string ConnectingLine(uint16_t port)
    {
        return "Connecting to System at (127.0.0.1:" + std::to_string(port) + ")";
    }

    CFakeClock m_clock{100000};
    CScopedClock m_scoped{&m_clock};
    std::unique_ptr<CNVServer> m_server;
};

TEST_F(Login, OpenDirectAcceptsOnlyTheRightPassword)
{
    struct Case {
        const char* typed;
        bool accepted;
    };
    CSimPeer sim("Sesame-17");
    ASSERT_NE(sim.Port(), 0) << "nvsim did not start";
    // Only the exact password is accepted; a change of case or an empty password is refused.
    for (const Case c : {Case{"Sesame-17", true}, Case{"sesame-17", false}, Case{"", false}}) {
        SCOPED_TRACE(c.typed);
        // TearDown then SetUp gives each case a fresh CNVServer, while the same simulator keeps
        // running.
        TearDown();
        SetUp();
        m_server->SetPassword(c.typed);
        EXPECT_EQ(m_server->OpenDirect(kLoopback, sim.Port(), 3), c.accepted);
        // A refused direct login leaves the connection to the caller.
        EXPECT_TRUE(m_server->IsConnected());
    }
    // Logged in, the version query works end to end.
    CNVQuery query;
    CNVMSG request(0, 8120);
    CNVMSG* answer = nullptr;
    // This reuses the server left by the last case, whose password was empty, so the right
    // password is set before opening again.
    m_server->SetPassword("Sesame-17");
    ASSERT_TRUE(m_server->OpenDirect(kLoopback, sim.Port(), 3));
    ASSERT_TRUE(query.Ask(&answer, request));
    std::string version;
    // The answer's payload must read as a string and must not be empty.
    EXPECT_TRUE(answer->GetString(&version));
    EXPECT_FALSE(version.empty());
}

TEST_F(Login, ConnectAndLogInReportsEachStep)
{
    struct Case {
        const char* name;
        std::vector<std::string> simFlags;
        const char* password;
        bool accepted;
        std::vector<std::string> tail;  // the lines after the connecting line
    };
    // In every case these two lines come straight after the connecting line.
    const std::vector<std::string> head = {"Connected to system, logging in...", "Getting Challenge String"};
    // A wrong password and a gateway that refuses every login end with the same line, so the lines
    // alone cannot tell them apart.
    const Case cases[] = {
        {"accepted", {}, "pw", true, {"Connection to system OK"}},
        {"wrong password", {}, "nope", false, {"Connection Actively Refused by Gateway"}},
        {"gateway refuses every login", {"--refuse-login"}, "pw", false, {"Connection Actively Refused by Gateway"}},
        {"no challenge", {"--never", "14"}, "pw", false, {"ERROR: Communication error while logging in."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A new simulator is started for each case because the flags differ from case to case.
        CSimPeer sim("pw", c.simFlags);
        ASSERT_NE(sim.Port(), 0) << "nvsim did not start";
        CRecordingSink sink;
        m_server->RegisterSink(&sink);
        // The connecting line names this stored address, not the first argument passed to
        // ConnectAndLogIn.
        m_server->SetStoredAddress(MakeAddress(127, 0, 0, 1, sim.Port()));
        CLineSink lines;
        EXPECT_EQ(m_server->ConnectAndLogIn("ignored", c.password, 3, "Remote Config", &lines, kNoSocket),
                  c.accepted);
        std::vector<std::string> expected = {ConnectingLine(sim.Port())};
        expected.insert(expected.end(), head.begin(), head.end());
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lines.lines, expected);
        // Unlike a refused OpenDirect, a refused ConnectAndLogIn leaves the session disconnected.
        EXPECT_EQ(m_server->IsConnected(), c.accepted);
        // A success is announced to the sinks by the next general poll.
        m_server->PumpMessages(0);
        if (c.accepted) {
            ASSERT_FALSE(sink.events.empty());
            EXPECT_EQ(sink.events.back().connected, 1);
        }
    }
}

TEST_F(Login, ConnectAndLogInOverAHandedOverConnection)
{
    CSimPeer sim("pw");
    ASSERT_NE(sim.Port(), 0) << "nvsim did not start";
    // The test connects this socket itself and hands it over, so the expected lines have no
    // connecting line.
    const NvSocket relayed = NvCreateTcpSocket();
    ASSERT_EQ(NvConnect(relayed, MakeAddress(127, 0, 0, 1, sim.Port())), 0);
    CLineSink lines;
    EXPECT_TRUE(m_server->ConnectAndLogIn("", "pw", 3, "Remote Config", &lines, relayed));
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Connected to system, logging in...", "Getting Challenge String",
                                                     "Connection to system OK"}));
    // The session takes over the handed socket rather than opening one of its own.
    EXPECT_EQ(m_server->GetSocket()->GetHandle(), relayed);
}

TEST_F(Login, AFailedConnectIsReportedWithTheConnectsErrorNumber)
{
    // An abort closes a socket that never connected; the shut-down of it
    // fails with an error of its own, which is not the one to show.
    struct Case {
        const char* name;
        bool keepGoing;
        uint32_t minMs;
        uint32_t maxMs;
    };
    // Letting the sink keep going waits out kConnectLimitMs, up to 100 ms beyond it, while a sink
    // that says stop ends the attempt within 51 fake ms.
    const Case cases[] = {
        {"waited out", true, CNVSocket::kConnectLimitMs + 1, CNVSocket::kConnectLimitMs + 100},
        {"aborted", false, 0, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own refused port, and the connecting line must name that port.
        const uint16_t port = RefusedPort();
        m_server->SetStoredAddress(MakeAddress(127, 0, 0, 1, port));
        CLineSink lines;
        lines.keepGoing = c.keepGoing;
        const uint32_t start = GetTickCountMs();
        EXPECT_FALSE(m_server->ConnectAndLogIn("", "pw", 3, "Remote Config", &lines, kNoSocket));
        EXPECT_EQ(lines.lines, (std::vector<std::string>{
                                   ConnectingLine(port), "ERROR: Cannot connect to system at public address (10061)"}));
        // Elapsed time is measured on the fake clock, so both bounds are exact and do not depend
        // on machine speed.
        EXPECT_GE(GetTickCountMs() - start, c.minMs);
        EXPECT_LE(GetTickCountMs() - start, c.maxMs);
    }
}

TEST_F(Login, AbortEndsTheConnectLoopAtOnceAndLeavesNoSocket)
{
    const uint16_t port = RefusedPort();
    // If the count of open descriptors is the same afterwards, the aborted attempt closed the
    // socket it created.
    const int fdsBefore = CountOpenFds();
    CLineSink abort;
    abort.keepGoing = false;
    CNVSocket socket;
    const uint32_t start = GetTickCountMs();
    EXPECT_FALSE(socket.Connect(MakeAddress(127, 0, 0, 1, port), false, kNoSocket, 3, &abort));
    EXPECT_LE(GetTickCountMs() - start, 51u);
    // The abort sink is asked exactly once, so the loop stops at its first answer.
    EXPECT_EQ(abort.asked, 1);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

}  // namespace
