// The keep-alive rules of an idle connection, on the fake clock.
#include "SessionPeer.h"

#include "platform/Clock.h"
#include "protocol/NVSocket.h"

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

const Bytes kKeepAlive = Image(0, 16);

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override { m_socket.AttachSocket(m_pair.Release()); }
    int Peer() const { return m_pair.fd[1]; }

    CFakeClock m_clock{100000};
    CScopedClock m_scoped{&m_clock};
    CSocketPair m_pair;
    CNVSocket m_socket;
};

TEST_F(KeepAlive, SentAfterFiveIdleSecondsAtMostEveryTwoSeconds)
{
    m_clock.Advance(5000);  // idle exactly 5000: not more than the period
    EXPECT_FALSE(m_socket.KeepAlive());
    EXPECT_TRUE(Drain(Peer()).empty());

    m_clock.Advance(2);
    EXPECT_FALSE(m_socket.KeepAlive());
    EXPECT_EQ(Drain(Peer()), kKeepAlive);

    m_clock.Advance(2000);  // exactly 2000 since the last send
    EXPECT_FALSE(m_socket.KeepAlive());
    EXPECT_TRUE(Drain(Peer()).empty());

    m_clock.Advance(1);
    EXPECT_FALSE(m_socket.KeepAlive());
    EXPECT_EQ(Drain(Peer()), kKeepAlive);
}

TEST_F(KeepAlive, ReceivedBytesPostponeIt)
{
    m_clock.Advance(4000);
    ASSERT_TRUE(WriteAll(Peer(), Image(3, 15)));
    ASSERT_EQ(m_socket.ReadMessage(0), NV_READ_PROGRESS);  // activity now
    m_clock.Advance(4000);
    EXPECT_FALSE(m_socket.KeepAlive());
    EXPECT_TRUE(Drain(Peer()).empty());
}

TEST_F(KeepAlive, DeadAfter45SilentSecondsUnlessSomethingIsReadable)
{
    m_clock.Advance(45000);
    EXPECT_FALSE(m_socket.KeepAlive());  // exactly 45000 is not more

    m_clock.Advance(1);
    ASSERT_TRUE(WriteAll(Peer(), Image(3, 15)));
    EXPECT_FALSE(m_socket.KeepAlive());  // readable: alive, activity reset
    m_clock.Advance(45000);
    EXPECT_FALSE(m_socket.KeepAlive());

    // Still only the bytes above, never received: readable stays true.
    Drain(Peer());
    ASSERT_EQ(m_socket.ReadMessage(0), NV_READ_PROGRESS);
    ASSERT_EQ(m_socket.ReadMessage(0), NV_READ_READY);
    m_clock.Advance(45001);
    EXPECT_TRUE(m_socket.KeepAlive());
}

TEST_F(KeepAlive, AFailedKeepAliveSendMeansDead)
{
    CloseFd(m_pair.fd[1]);
    m_clock.Advance(5001);
    // The first send after the close can still be accepted locally; the
    // connection is dead by the second at the latest.
    bool dead = m_socket.KeepAlive();
    for (int i = 0; i < 3 && !dead; ++i) {
        m_clock.Advance(2001);
        dead = m_socket.KeepAlive();
    }
    EXPECT_TRUE(dead);
    EXPECT_FALSE(m_socket.IsConnected());
}

}  // namespace
