// The login as the gateway sees it: the exact bytes of the login record, and
// how long the session waits for the challenge and for the acceptance.
//
// The peer is driven by the clock: every socket wait of the session first
// gives the peer a turn (accept, read what came, answer as told), so the
// exchange runs in one thread and the fake time is exact.
#include "SessionPeer.h"

#include "platform/Clock.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace sessiontest;

namespace {

// A fake clock that lets the peer act before each socket wait.
class CPeerTurnClock : public CFakeClock {
public:
    explicit CPeerTurnClock(uint32_t start) : CFakeClock(start) {}
    int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) override
    {
        if (peerTurn)
            peerTurn();
        return CFakeClock::WaitFd(fd, wantWrite, ms);
    }
    std::function<void()> peerTurn;
};

// A gateway that answers the challenge and the login only when told to, and
// keeps every record it received.
class CScriptedGateway {
public:
    static constexpr const char* kChallenge = "K7q2Zx9mP4wL1nR8";

    bool answerChallenge = true;
    bool answerLogin = true;
    std::vector<Bytes> received;

    CListeningPeer& Peer() { return m_peer; }

    void Turn()
    {
        if (m_peer.Fd() < 0 && !m_peer.Accept(0))
            return;
        const Bytes more = m_peer.Drain();
        m_in.insert(m_in.end(), more.begin(), more.end());
        if (!m_preambleSeen) {
            if (m_in.size() < 21)
                return;
            m_in.erase(m_in.begin(), m_in.begin() + 21);
            m_preambleSeen = true;
        }
        while (m_in.size() >= 8) {
            const uint32_t length = m_in[4] | (m_in[5] << 8) | (m_in[6] << 16) | (static_cast<uint32_t>(m_in[7]) << 24);
            if (m_in.size() < 8 + static_cast<size_t>(length))
                return;
            Bytes record(m_in.begin(), m_in.begin() + 8 + length);
            m_in.erase(m_in.begin(), m_in.begin() + 8 + length);
            Answer(record);
            received.push_back(std::move(record));
        }
    }

private:
    void Answer(const Bytes& record)
    {
        const auto sink = static_cast<int16_t>(record[0] | (record[1] << 8));
        const int code = record[2] | (record[3] << 8);
        if (code == 14 && answerChallenge)
            m_peer.Write(StringAnswer(sink, 15, kChallenge));
        if (code == 27 && answerLogin)
            m_peer.Write(Image(sink, 28));
    }

    CListeningPeer m_peer;
    Bytes m_in;
    bool m_preambleSeen = false;
};

class LoginRecord : public ::testing::Test {
protected:
    enum class Way { Direct, Remote };

    void SetUp() override
    {
        m_gateway = std::make_unique<CScriptedGateway>();
        m_clock.peerTurn = [this] { m_gateway->Turn(); };
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
    }
    void TearDown() override
    {
        m_server.reset();
        g_pServer = nullptr;
        m_clock.peerTurn = nullptr;
        m_gateway.reset();
    }

    bool LogIn(Way way)
    {
        if (way == Way::Direct) {
            m_server->SetPassword("Sesame-17");
            return m_server->OpenDirect(htonl(INADDR_LOOPBACK), m_gateway->Peer().Port(), 3);
        }
        m_server->SetStoredAddress(m_gateway->Peer().Address());
        return m_server->ConnectAndLogIn("ignored", "Sesame-17", 3, "Remote Config", nullptr, kNoSocket);
    }

    CPeerTurnClock m_clock{100000};
    CScopedClock m_scoped{&m_clock};
    std::unique_ptr<CScriptedGateway> m_gateway;
    std::unique_ptr<CNVServer> m_server;
};

TEST_F(LoginRecord, TheLoginRecordCarriesItsFieldsInOrder)
{
    // AES-128 of "K7q2Zx9mP4wL1nR8" under "Sesame-17" padded with zeros.
    const Bytes response = {0x20, 0x5d, 0xa7, 0xb0, 0xed, 0x24, 0x3a, 0xb3,
                            0xd1, 0xd4, 0x17, 0xab, 0xdf, 0x95, 0xe4, 0xb4};
    struct Case {
        const char* name;
        Way way;
        Bytes clientName;  // length field, text, padding
    };
    const Case cases[] = {
        {"direct", Way::Direct, {12, 0, 0, 0, 'L', 'o', 'c', 'a', 'l', ' ', 'C', 'o', 'n', 'f', 'i', 'g'}},
        {"remote", Way::Remote,
         {13, 0, 0, 0, 'R', 'e', 'm', 'o', 't', 'e', ' ', 'C', 'o', 'n', 'f', 'i', 'g', 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_TRUE(LogIn(c.way));
        ASSERT_EQ(m_gateway->received.size(), 2u);
        EXPECT_EQ(m_gateway->received[0], Image(2, 14));

        Bytes payload = {0x5c, 0x01, 0, 0,   // 348
                         3, 0, 0, 0};        // client type
        payload.insert(payload.end(), c.clientName.begin(), c.clientName.end());
        payload.insert(payload.end(), {16, 0, 0, 0});
        payload.insert(payload.end(), response.begin(), response.end());
        payload.insert(payload.end(), {2, 0, 0, 0});
        // The login goes out with the sink number of the session's second query.
        EXPECT_EQ(m_gateway->received[1], Image(3, 27, payload));
    }
}

TEST_F(LoginRecord, ChallengeAndLoginLimitsAreTheirOwn)
{
    struct Case {
        const char* name;
        Way way;
        bool answerChallenge;
        uint32_t limitMs;
    };
    const Case cases[] = {
        {"direct: challenge unanswered", Way::Direct, false, 5000},
        {"direct: login unanswered", Way::Direct, true, 10000},
        {"remote: challenge unanswered", Way::Remote, false, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_gateway->answerChallenge = c.answerChallenge;
        m_gateway->answerLogin = false;
        const uint32_t start = GetTickCountMs();
        EXPECT_FALSE(LogIn(c.way));
        const uint32_t waited = GetTickCountMs() - start;
        EXPECT_GE(waited, c.limitMs);
        EXPECT_LT(waited, c.limitMs + 2 * CNVQuery::kPollMs);
        EXPECT_EQ(m_gateway->received.size(), c.answerChallenge ? 2u : 1u);
    }
}

}  // namespace
