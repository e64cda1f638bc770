// The connection the gateway connection manager opened goes to the session
// with whatever the manager's client had already received behind the version
// answer. Scripted discovery service and gateway on 127.0.0.1; fake clock.
#include "platform/Clock.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "remote/ConnectionGatewayMgr.h"
#include "remote/InternetReconnect.h"
#include "remote/RemotePeers.h"
#include "session/SessionPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using remotetest::CPeerThread;
using sessiontest::Bytes;
using sessiontest::CListeningPeer;
using sessiontest::Image;

const uint8_t kLoopback[4] = {127, 0, 0, 1};

// 18004: found, a byte nobody reads, "127.0.0.1" (padded to 4), the
// gateway's port, public port open, no relay.
Bytes FoundAnswer(uint16_t port)
{
    const std::string address = "127.0.0.1";
    Bytes p = {1, 0, static_cast<uint8_t>(address.size()), 0, 0, 0};
    p.insert(p.end(), address.begin(), address.end());
    p.insert(p.end(), (4 - address.size() % 4) % 4, 0);
    p.insert(p.end(), {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 1, 0});
    return Image(0, 18004, p);
}

// Answers one lookup, then closes, so that a lookup gone wrong ends too.
void PlayDiscovery(CListeningPeer& p, uint16_t gatewayPort)
{
    Bytes request;
    if (p.Accept() && p.ReadRecord(&request))
        p.Write(FoundAnswer(gatewayPort));
    p.CloseConnection();
}

int16_t SinkOf(const Bytes& record)
{
    return static_cast<int16_t>(record[0] | (record[1] << 8));
}

// The gateway's login, then the version answer with the first `sentAlong`
// bytes of `next` in the same write; the rest follows a little later.
void PlayGateway(CListeningPeer& p, const Bytes& next, size_t sentAlong)
{
    if (!p.Accept() || p.Read(21) != remotetest::ToBytes("CONNECTSERVERHOST\r\n\r\n"))
        return;
    Bytes request;
    if (!p.ReadRecord(&request) || !p.Write(sessiontest::StringAnswer(SinkOf(request), 15, "0123456789ABCDEF")))
        return;
    if (!p.ReadRecord(&request) || !p.Write(Image(SinkOf(request), 28)))
        return;
    if (!p.ReadRecord(&request))
        return;
    CNVMSG version(SinkOf(request), 8121);
    version.PutString("5.2.737.0");
    version.PutInt(1);
    Bytes burst = Image(version);
    burst.insert(burst.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(sentAlong));
    if (!p.Write(burst))
        return;
    if (sentAlong < next.size()) {
        ::usleep(50 * 1000);
        p.Write(Bytes(next.begin() + static_cast<std::ptrdiff_t>(sentAlong), next.end()));
    }
    remotetest::AwaitClose(p.Fd());
}

// Keeps the progress notices it is given.
class CNoticeSink : public CSocketSink {
public:
    void OnMessage(CNVMSG& record) override
    {
        int32_t percent = -1;
        std::string text;
        record.Rewind();
        if (record.GetCode() == 8003 && record.GetInt(&percent) && record.GetString(&text))
            notices.push_back(std::to_string(percent) + " " + text);
        else
            notices.push_back("code " + std::to_string(record.GetCode()));
    }
    std::vector<std::string> notices;
};

class HandOverTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_clock.SetRealSliceMs(5);
        g_pServer = &m_session;
    }
    void TearDown() override
    {
        DisposeGatewayMgr(true);
        g_pServer = nullptr;
    }

    CFakeClock m_clock{0xFFFFF000u};
    CScopedClock m_clockScope{&m_clock};
    CNVServer m_session;
};

TEST_F(HandOverTest, RecordsReadAheadByTheManagerReachTheSessionIntact)
{
    struct Case {
        const char* name;
        bool whole;  // else half of it, the rest later
    };
    for (const Case c : {Case{"whole record behind the version", true}, Case{"half a record behind it", false}}) {
        SCOPED_TRACE(c.name);
        CNoticeSink sink;
        ASSERT_TRUE(m_session.RegisterSink(&sink));
        CNVMSG notice(sink.GetSinkNumber(), 8003);
        notice.PutInt(50);
        notice.PutString("Halfway there");
        const Bytes next = Image(notice);
        {
            const size_t sentAlong = c.whole ? next.size() : next.size() / 2;
            CPeerThread gateway([&](CListeningPeer& p) { PlayGateway(p, next, sentAlong); });
            CPeerThread discovery([&](CListeningPeer& p) { PlayDiscovery(p, gateway.Port()); });
            ASSERT_TRUE(ConnectSessionViaDiscovery(m_session, "Villa", "pw", kLoopback, discovery.Port(), nullptr));
            EXPECT_EQ(GetGatewayMgr(), nullptr);

            for (int pass = 0; pass < 400 && sink.notices.empty() && m_session.IsConnected(); ++pass)
                m_session.Poll(nullptr, CNVMSG::kAllSinks, 10);
            EXPECT_EQ(sink.notices, std::vector<std::string>{"50 Halfway there"});
            EXPECT_TRUE(m_session.IsConnected());
            m_session.GetSocket()->Disconnect();  // lets the gateway's script end
        }
        m_session.UnregisterSink(&sink);
    }
}

// More than the buffer holds cannot come from records the manager accepted;
// should it happen all the same, nothing is taken over and the socket stays
// with the one handing it over, who closes it.
TEST_F(HandOverTest, PendingBytesThatDoNotFitAreRefusedAndTheSocketStaysWithItsOwner)
{
    sessiontest::CSocketPair pair;
    const std::vector<uint8_t> tooMany(static_cast<size_t>(CNVSocket::kBufferSize) + 1, 0);
    CNVSocket socket;
    EXPECT_FALSE(socket.AttachSocket(pair.fd[0], tooMany.data(), static_cast<int32_t>(tooMany.size())));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(::write(pair.fd[0], "x", 1), 1) << "the refused socket is still open";

    // What fits exactly is taken, and a record in it is read without the socket.
    Bytes full = Image(0, 8003, Bytes(static_cast<size_t>(CNVSocket::kBufferSize) - 9, 7));
    full.push_back(0);  // the first byte of the next record
    ASSERT_EQ(full.size(), static_cast<size_t>(CNVSocket::kBufferSize));
    ASSERT_TRUE(socket.AttachSocket(pair.Release(), full.data(), static_cast<int32_t>(full.size())));
    EXPECT_EQ(socket.ReadMessage(0), NV_READ_READY);
    const uint8_t* record = socket.TakeMessage();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(CNVMSG(record).GetPayloadLength(), CNVSocket::kBufferSize - 9);
}

}  // namespace
