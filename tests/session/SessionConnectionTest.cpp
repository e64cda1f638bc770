// The session's connection over time: keep-alive from the general loop only,
// death after 45 silent seconds, and the reconnection with the hello.
#include "SessionFixture.h"

#include "platform/Settings.h"
#include "protocol/NVQuery.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sessiontest;

namespace {

using SessionConnection = SessionTest;

// The hello of a reconnection: login layout, version text, zero response.
Bytes ExpectedHello()
{
    CNVMSG hello(0, 27);
    hello.PutInt(348);
    hello.PutInt(3);
    hello.PutString("5.2 Build 737.0 Rel");
    hello.PutInt(16);
    const uint8_t zeros[16] = {};
    hello.PutBytes(zeros, 16);
    hello.PutInt(2);
    return Image(hello);
}

TEST_F(SessionConnection, OnlyTheGeneralPollSendsKeepAlives)
{
    ConnectToPeer();
    m_clock.Advance(5001);
    EXPECT_EQ(m_server->Poll(nullptr, 7, 0), NV_POLL_NOTHING);
    EXPECT_TRUE(m_peer.Drain().empty());
    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_NOTHING);
    EXPECT_EQ(m_peer.Drain(), Image(0, 16));
}

TEST_F(SessionConnection, FortyFiveSilentSecondsEndTheConnection)
{
    ConnectToPeer();
    CRecordingSink sink;
    m_server->RegisterSink(&sink);
    m_clock.Advance(45001);
    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_LOST);
    EXPECT_FALSE(m_server->IsConnected());
    // No address stored, no connection asked for: the sinks hear of the loss
    // and the session stays quiet.
    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_NOTHING);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].connected, 0);
}

TEST_F(SessionConnection, ALostConnectionIsReopenedWithTheHello)
{
    m_server->SetStoredAddress(m_peer.Address());
    ConnectToPeer();
    CRecordingSink sink;
    m_server->RegisterSink(&sink);

    m_peer.CloseConnection();
    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_LOST);
    // A query never reconnects.
    EXPECT_EQ(m_server->Poll(nullptr, sink.GetSinkNumber(), 0), NV_POLL_LOST);
    EXPECT_TRUE(sink.events.empty());

    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_NOTHING);
    EXPECT_TRUE(m_server->IsConnected());
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].connected, 0);
    EXPECT_EQ(sink.events[1].connected, 1);

    ASSERT_TRUE(m_peer.Accept());
    const Bytes preamble = m_peer.Read(21);
    EXPECT_EQ(std::string(preamble.begin(), preamble.end()), "CONNECTSERVERHOST\r\n\r\n");
    Bytes hello;
    ASSERT_TRUE(m_peer.ReadRecord(&hello));
    EXPECT_EQ(hello, ExpectedHello());

    // The reopened connection carries queries again.
    CNVQuery query;
    ASSERT_TRUE(m_peer.Write(Image(query.GetSinkNumber(), 8121)));
    CNVMSG request(0, 8120);
    CNVMSG* answer = nullptr;
    EXPECT_TRUE(query.Ask(&answer, request));
}

TEST_F(SessionConnection, AFailedReconnectionIsReportedAsLost)
{
    m_server->SetStoredAddress(m_peer.Address());
    ConnectToPeer();
    m_peer.StopListening();
    m_peer.CloseConnection();
    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_LOST);
    const uint32_t start = GetTickCountMs();
    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_LOST);
    EXPECT_FALSE(m_server->IsConnected());
    // A refused attempt waits out the connect limit like any other.
    EXPECT_GT(GetTickCountMs() - start, CNVSocket::kConnectLimitMs);
}

// The settings' defaults for the life of a scope: no file.
class CDefaultSettings {
public:
    CDefaultSettings()
    {
        if (const char* path = std::getenv("NVUPDATE_CONFIG"))
            m_previous = path;
        ::setenv("NVUPDATE_CONFIG", "/nonexistent/nvupdate-session-test.ini", 1);
        NvReloadSettings();
    }
    ~CDefaultSettings()
    {
        if (m_previous.empty())
            ::unsetenv("NVUPDATE_CONFIG");
        else
            ::setenv("NVUPDATE_CONFIG", m_previous.c_str(), 1);
        NvReloadSettings();
    }
    CDefaultSettings(const CDefaultSettings&) = delete;
    CDefaultSettings& operator=(const CDefaultSettings&) = delete;

private:
    std::string m_previous;
};

TEST_F(SessionConnection, OnTheHostsNetworkTheRefusedBroadcastSearchFindsNoOne)
{
    if (!NvInHostNetwork())
        GTEST_SKIP() << "runs on the host's own network, where the socket layer refuses broadcasts";
    CDefaultSettings defaults;
    ASSERT_FALSE(NvDestinationAllowed(htonl(INADDR_BROADCAST))) << "the guard must refuse, or this would broadcast";

    // A session without a stored address searches by broadcast when the
    // general poll finds it disconnected.
    m_server->SetConnectRequested(true);
    CLineSink lines;
    const uint32_t start = GetTickCountMs();
    EXPECT_EQ(m_server->Poll(&lines, CNVMSG::kAllSinks, 0), NV_POLL_LOST);
    EXPECT_LT(GetTickCountMs() - start, 1000u) << "a connection attempt waited out its limit";
    EXPECT_FALSE(m_server->IsConnected());
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Error sending ping packet"});
}

}  // namespace
