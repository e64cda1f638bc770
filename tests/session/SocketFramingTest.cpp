// Cutting the received stream into records, on a CNVSocket that has taken
// over one end of a local stream whose other end the test writes.
#include "SessionPeer.h"

#include "platform/Clock.h"
#include "protocol/NVSocket.h"
#include "protocol/StatusSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

using namespace sessiontest;

namespace {

class SocketFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(m_pair.fd[0], 0);
        m_socket->AttachSocket(m_pair.Release());
    }

    int Peer() const { return m_pair.fd[1]; }
    // Receives until the front record is complete; each ReadMessage receives
    // at most once, so the bound only guards against a hang.
    int ReadUntilSettled()
    {
        int r = NV_READ_PROGRESS;
        for (int i = 0; i < 64 && r == NV_READ_PROGRESS; ++i)
            r = m_socket->ReadMessage(0);
        return r;
    }

    CFakeClock m_clock{100000};
    CScopedClock m_scoped{&m_clock};
    CSocketPair m_pair;
    std::unique_ptr<CNVSocket> m_socket = std::make_unique<CNVSocket>();
};

TEST_F(SocketFraming, RecordSplitAcrossSegmentsIsReadyOnlyWithItsLastByte)
{
    const Bytes record = StringAnswer(5, 15, "challenge text");
    // Segment cuts inside the header, at its end, and inside the payload.
    const std::vector<std::vector<size_t>> cuts = {{1}, {3, 7}, {8}, {8, 9, 20}, {record.size() - 1}};
    for (const auto& cutList : cuts) {
        SCOPED_TRACE(::testing::PrintToString(cutList));
        size_t from = 0;
        for (size_t cut : cutList) {
            ASSERT_TRUE(WriteAll(Peer(), Bytes(record.begin() + from, record.begin() + cut)));
            EXPECT_EQ(m_socket->ReadMessage(100), NV_READ_PROGRESS);
            EXPECT_EQ(m_socket->ReadMessage(0), NV_READ_NOTHING);
            from = cut;
        }
        ASSERT_TRUE(WriteAll(Peer(), Bytes(record.begin() + from, record.end())));
        EXPECT_EQ(m_socket->ReadMessage(100), NV_READ_PROGRESS);
        ASSERT_EQ(m_socket->ReadMessage(0), NV_READ_READY);
        const uint8_t* taken = m_socket->TakeMessage();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(Bytes(taken, taken + record.size()), record);
        m_socket->RemoveMessage(taken, static_cast<int32_t>(record.size()));
        EXPECT_TRUE(m_socket->IsConnected());
    }
}

TEST_F(SocketFraming, SeveralRecordsInOneSegmentComeOutOneByOneWithoutReceiving)
{
    Bytes stream = StringAnswer(5, 15, "abc");      // 16 bytes
    const Bytes second = Image(6, 8121, {1, 2, 3, 4, 5});  // odd size: the third is not aligned
    const Bytes third = Image(7, 29);
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), third.begin(), third.end());
    ASSERT_TRUE(WriteAll(Peer(), stream));
    ASSERT_EQ(m_socket->ReadMessage(100), NV_READ_PROGRESS);

    for (const Bytes& expected : {StringAnswer(5, 15, "abc"), second, third}) {
        // No receive happens here: the peer has nothing more to send.
        ASSERT_EQ(m_socket->ReadMessage(0), NV_READ_READY);
        const uint8_t* taken = m_socket->TakeMessage();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(Bytes(taken, taken + expected.size()), expected);
        m_socket->RemoveMessage(taken, static_cast<int32_t>(expected.size()));
    }
    EXPECT_EQ(m_socket->ReadMessage(0), NV_READ_NOTHING);
}

TEST_F(SocketFraming, PayloadBoundIs499991Bytes)
{
    struct Case {
        int32_t length;
        bool accepted;
    };
    for (const Case c : {Case{499991, true}, Case{499992, false}}) {
        SCOPED_TRACE(c.length);
        CSocketPair pair;
        CNVSocket socket;
        socket.AttachSocket(pair.Release());
        Bytes payload(static_cast<size_t>(c.length), 0x5A);
        const Bytes record = Image(9, 8121, payload, c.length);
        // The peer writes from a second end while the product reads: the
        // record is larger than a local stream's buffer.
        size_t sent = 0;
        int r = NV_READ_PROGRESS;
        for (int i = 0; i < 10000 && r == NV_READ_PROGRESS; ++i) {
            if (sent < record.size()) {
                const ssize_t n = ::send(pair.fd[1], record.data() + sent, record.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
            r = socket.ReadMessage(10);
            if (r == NV_READ_NOTHING && sent < record.size())
                r = NV_READ_PROGRESS;
        }
        if (c.accepted) {
            ASSERT_EQ(r, NV_READ_READY);
            const uint8_t* taken = socket.TakeMessage();
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken[8 + 499990], 0x5A);
        } else {
            EXPECT_EQ(r, NV_READ_LOST);
            EXPECT_FALSE(socket.IsConnected());
        }
    }
}

TEST_F(SocketFraming, BadStreamsCloseTheConnection)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool peerCloses;
    };
    const Case cases[] = {
        {"negative payload length", Image(1, 15, {}, -1), false},
        {"payload length far beyond the buffer", Image(1, 15, {}, 0x7FFFFFF8), false},
        {"total of exactly 500000", Image(1, 15, {}, 499992), false},
        {"peer closes inside the header", {1, 0, 15, 0}, true},
        {"peer closes inside the payload", Image(1, 15, {1, 2}, 40), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSocketPair pair;
        CNVSocket socket;
        socket.AttachSocket(pair.Release());
        ASSERT_TRUE(WriteAll(pair.fd[1], c.bytes));
        if (c.peerCloses)
            CloseFd(pair.fd[1]);
        int r = NV_READ_PROGRESS;
        for (int i = 0; i < 8 && r != NV_READ_LOST; ++i)
            r = socket.ReadMessage(10);
        EXPECT_EQ(r, NV_READ_LOST);
        EXPECT_FALSE(socket.IsConnected());
        EXPECT_EQ(socket.TakeMessage(), nullptr);
    }
}

TEST_F(SocketFraming, RemovingMoreThanIsHeldDisconnectsInsteadOfMovingMemory)
{
    const Bytes record = Image(5, 15, {1, 2, 3, 4});
    ASSERT_TRUE(WriteAll(Peer(), record));
    ASSERT_EQ(ReadUntilSettled(), NV_READ_READY);
    const uint8_t* taken = m_socket->TakeMessage();
    ASSERT_NE(taken, nullptr);
    m_socket->RemoveMessage(taken, static_cast<int32_t>(record.size()) + 1);
    EXPECT_FALSE(m_socket->IsConnected());
    EXPECT_EQ(m_socket->ReadMessage(0), NV_READ_LOST);
}

TEST_F(SocketFraming, NothingIsHandedOutBeforeARecordIsWhole)
{
    ASSERT_TRUE(WriteAll(Peer(), Image(5, 15, {1, 2, 3, 4}, 8)));
    EXPECT_EQ(ReadUntilSettled(), NV_READ_NOTHING);
    EXPECT_EQ(m_socket->TakeMessage(), nullptr);
}

TEST_F(SocketFraming, DisconnectOnADisconnectedSocketOnlyDropsTheBuffer)
{
    ASSERT_TRUE(WriteAll(Peer(), Image(5, 15, {1, 2, 3, 4})));
    ASSERT_EQ(ReadUntilSettled(), NV_READ_READY);
    m_socket->Disconnect();
    EXPECT_EQ(m_socket->ReadMessage(0), NV_READ_LOST);
    m_socket->Disconnect();
    EXPECT_FALSE(m_socket->IsConnected());
    EXPECT_EQ(m_socket->TakeMessage(), nullptr);
}

TEST_F(SocketFraming, SendAllOnAClosedConnectionFailsAndDisconnects)
{
    CloseFd(m_pair.fd[1]);
    const Bytes record = Image(0, 16);
    // The first send may still be taken by the kernel; a later one fails.
    bool failed = false;
    for (int i = 0; i < 4 && !failed; ++i)
        failed = !m_socket->SendAll(static_cast<int32_t>(record.size()), record.data());
    EXPECT_TRUE(failed);
    EXPECT_FALSE(m_socket->IsConnected());
    EXPECT_FALSE(m_socket->SendAll(static_cast<int32_t>(record.size()), record.data()));
}

// A peer that stopped reading: the send waits for room in slices and asks
// its wait sink between them (the window stays alive there), the 45 s rule
// still ends it, and a sink that says stop ends it at once. The connection
// goes only when part of the record is out: the stream could not go on.
TEST(SocketSendWait, ASendWaitingForRoomAsksItsSinkAndStopsWhenTold)
{
    class CCountingSink : public CStatusSink {
    public:
        explicit CCountingSink(int stopAt) : m_stopAt(stopAt) {}
        bool CanContinue() override { return ++asked != m_stopAt; }
        int asked = 0;

    private:
        int m_stopAt;
    };
    struct Case {
        const char* name;
        int stopAt;           // 0: never
        bool fullBefore;      // the connection takes nothing from the start
        bool keptConnection;
        uint32_t minMs;
        uint32_t maxMs;
    };
    const Case cases[] = {
        {"asked throughout, given up at 45 s", 0, false, false, CNVSocket::kDeadIdleMs,
         CNVSocket::kDeadIdleMs + CNVSocket::kSendWaitSliceMs},
        {"stopped with part of the record out", 3, false, false, 150, 200},
        {"stopped before any of it went out", 3, true, true, 150, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeClock clock(0xFFFF0000u);
        clock.SetRealSliceMs(0);   // nothing arrives: no need to look for real
        CScopedClock scoped(&clock);
        CSocketPair pair;
        CNVSocket socket;
        socket.AttachSocket(pair.Release());
        if (c.fullBefore) {
            const Bytes block(65536, 0x11);
            while (::send(socket.GetHandle(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            }
        }
        CCountingSink sink(c.stopAt);
        socket.SetSendWaitSink(&sink);
        // Far more than the local stream buffers.
        const Bytes record = Image(0, 14000, Bytes(4 << 20, 0x22));
        const uint32_t start = GetTickCountMs();
        EXPECT_FALSE(socket.SendAll(static_cast<int32_t>(record.size()), record.data()));
        const uint32_t took = GetTickCountMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(socket.IsConnected(), c.keptConnection);
        EXPECT_GE(sink.asked, c.stopAt != 0 ? c.stopAt
                                            : static_cast<int>(CNVSocket::kDeadIdleMs / CNVSocket::kSendWaitSliceMs) - 1);
    }
}

TEST(SocketHandOver, ANonBlockingSocketTakenOverSendsWholeRecords)
{
    CSocketPair pair;
    ASSERT_TRUE(NvSetBlocking(pair.fd[0], false));
    CNVSocket socket;
    socket.AttachSocket(pair.Release());
    // Far more than a local stream buffers: a non-blocking send would stop
    // part way.
    const Bytes record = Image(0, 14000, Bytes(400000, 0x33));
    Bytes received;
    std::thread peer([&] { received = ReadExact(pair.fd[1], record.size()); });
    EXPECT_TRUE(socket.SendAll(static_cast<int32_t>(record.size()), record.data()));
    peer.join();
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_EQ(received, record);
}

TEST(SocketHandOver, TheConnectionAlreadyHeldIsKeptWhenHandedOverAgain)
{
    struct Case {
        const char* name;
        bool byConnect;  // Connect sends the preamble on what it takes over
    };
    for (const Case c : {Case{"Connect", true}, Case{"AttachSocket", false}}) {
        SCOPED_TRACE(c.name);
        CSocketPair pair;
        CNVSocket socket;
        socket.AttachSocket(pair.Release());
        const NvSocket held = socket.GetHandle();
        if (c.byConnect)
            EXPECT_TRUE(socket.Connect(MakeAddress(127, 0, 0, 1, 1), false, held, 3, nullptr));
        else
            socket.AttachSocket(held);
        EXPECT_TRUE(socket.IsConnected());
        EXPECT_EQ(socket.GetHandle(), held);
        const Bytes record = Image(0, 16);
        EXPECT_TRUE(socket.SendAll(static_cast<int32_t>(record.size()), record.data()));
        Bytes expected;
        if (c.byConnect)
            expected.assign(CNVSocket::kPreamble, CNVSocket::kPreamble + CNVSocket::kPreambleSize);
        expected.insert(expected.end(), record.begin(), record.end());
        EXPECT_EQ(ReadExact(pair.fd[1], expected.size()), expected);
    }
}

}  // namespace

// A direct session sends no hello; its small records must still leave at
// once instead of queueing behind an unacknowledged one.
TEST(SocketConnect, ConnectionSendsSmallRecordsAtOnceWithOrWithoutHello)
{
    const NvSocket listener = NvCreateTcpSocket();
    ASSERT_NE(listener, kNoSocket);
    ASSERT_TRUE(NvBind(listener, MakeAddress(127, 0, 0, 1, 0)));
    ASSERT_TRUE(NvListen(listener, 1));
    sockaddr_in bound{};
    ASSERT_TRUE(NvLocalAddress(listener, &bound));

    CNVSocket socket;
    ASSERT_TRUE(socket.Connect(bound, false, kNoSocket, 3, nullptr));
    const NvSocket accepted = NvAccept(listener, nullptr);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    EXPECT_EQ(::getsockopt(socket.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    NvCloseSocket(accepted);
    NvCloseSocket(listener);
}
