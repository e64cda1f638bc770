// A system reached over the Internet has no address in its entry: the
// reconnect step and a copy step's pause use the way the session remembers
// instead of a connect to 0.0.0.0, with the step's own timing (an attempt a
// second, 60 s in all). Fake clock; the way is a stand-in that counts.
#include "RecordingHost.h"

#include "platform/Clock.h"
#include "protocol/NVServer.h"
#include "protocol/SocketUtil.h"
#include "session/SessionPeer.h"
#include "update/ControlSteps.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <vector>

namespace updatetest {
namespace {

// Succeeds at the given attempt (0: never) and notes when it was asked.
class CCountingWay : public CReconnectWay {
public:
    CCountingWay(int succeedAt, std::vector<uint32_t>* asked) : m_succeedAt(succeedAt), m_asked(asked) {}
    bool Reconnect(CNVServer& server, CStatusSink* sink) override
    {
        (void)server;
        (void)sink;
        m_asked->push_back(GetTickCountMs());
        return static_cast<int>(m_asked->size()) == m_succeedAt;
    }

private:
    int m_succeedAt;
    std::vector<uint32_t>* m_asked;
};

using sessiontest::RefusedPort;

class ReconnectWayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
    }
    void TearDown() override
    {
        g_pServer = nullptr;
        m_server.reset();
    }
    void GiveWay(int succeedAt)
    {
        m_server->SetConnectRequested(true);
        m_server->SetReconnectWay(std::make_unique<CCountingWay>(succeedAt, &m_asked));
    }

    CFakeClock m_clock{1000};
    CScopedClock m_scoped{&m_clock};
    std::unique_ptr<CNVServer> m_server;
    std::vector<uint32_t> m_asked;
};

TEST_F(ReconnectWayTest, ReconnectStepUsesTheRememberedWayForAnEntryWithoutAddress)
{
    struct Case {
        const char* what;
        int succeedAt;
        int result;
        size_t attempts;
    };
    const Case cases[] = {
        {"first attempt", 1, 1, 1},
        {"third attempt", 3, 1, 3},
        {"never", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_asked.clear();
        GiveWay(c.succeedAt);
        CRecordingHost host(MakeEntry(kTypeWinCeX86, 8));  // address 0, port 0
        CReconnectSystem step;
        const uint32_t start = m_clock.TickCount();
        EXPECT_EQ(step.Execute(host), c.result);
        EXPECT_EQ(step.HasFailed(), c.result == 0);
        EXPECT_TRUE(step.IsFinished());
        ASSERT_FALSE(m_asked.empty());
        if (c.attempts)
            EXPECT_EQ(m_asked.size(), c.attempts);
        else
            EXPECT_GE(m_clock.TickCount() - start, CReconnectSystem::kLimitMs);
        // One dot per attempt, as with a direct login.
        EXPECT_EQ(host.lines.at(0), "Reconnecting To System.." + std::string(m_asked.size(), '.'));
        EXPECT_GT(m_asked[0] - start, CReconnectSystem::kAttemptSpacingMs);
        for (size_t i = 1; i < m_asked.size(); ++i)
            EXPECT_GT(m_asked[i] - m_asked[i - 1], CReconnectSystem::kAttemptSpacingMs);
        // No connect to the entry's empty address was made.
        EXPECT_EQ(m_server->GetStoredAddress().sin_family, 0);
    }
}

TEST_F(ReconnectWayTest, ListedSystemIsStillOpenedByItsAddress)
{
    GiveWay(1);
    const uint16_t refused = RefusedPort();
    CRecordingHost host(MakeEntry(kTypeWinCeX86, 8, htonl(INADDR_LOOPBACK), refused));
    CReconnectSystem step;
    EXPECT_EQ(step.Execute(host), 0);
    EXPECT_TRUE(m_asked.empty());
    EXPECT_EQ(ntohs(m_server->GetStoredAddress().sin_port), refused);
}

TEST_F(ReconnectWayTest, SessionWithAWayNeverSearchesTheLocalNetwork)
{
    GiveWay(0);
    // Nor does it say hello to the public address the address server named:
    // when the relay had to carry the session, the system is not there.
    sessiontest::CListeningPeer publicAddress;
    m_server->SetStoredAddress(publicAddress.Address());
    sessiontest::CLineSink lines;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_server->Poll(&lines, CNVMSG::kAllSinks, 0), NV_POLL_LOST);
    EXPECT_FALSE(publicAddress.Accept(0)) << "a connection was made to the stored address";
    // The broadcast search reports every ping ("Error sending ping packet"
    // where the host's guard refuses it, "Waiting for ping response."
    // elsewhere); this session said nothing and asked nobody.
    EXPECT_TRUE(lines.lines.empty());
    EXPECT_FALSE(m_server->IsConnected());
    EXPECT_TRUE(m_asked.empty()) << "the general poll leaves the way to the steps";
}

// The pause between two copy attempts takes the way once per pause, also
// when the address server's public address is stored: a session the relay
// had to carry is never reached there.
TEST_F(ReconnectWayTest, CopyPauseLogsInAgainByTheWayWhateverAddressIsStored)
{
    struct Case {
        const char* what;
        bool storedAddress;
        size_t asked;
    };
    const Case cases[] = {{"relayed or discovered", false, 1}, {"address server's public address", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_asked.clear();
        GiveWay(0);
        m_server->SetStoredAddress(c.storedAddress ? MakeAddress(127, 0, 0, 1, RefusedPort()) : sockaddr_in{});
        CUpdateProc step;
        step.PauseForRetry(1000);
        EXPECT_EQ(m_asked.size(), c.asked);
    }
}

}  // namespace
}  // namespace updatetest
