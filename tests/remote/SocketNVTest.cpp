// CSocketNV against a peer on 127.0.0.1 that the test drives by hand. The
// product runs on a fake clock that starts just before the 32-bit wrap; the
// peer's own waits are real and short (SessionPeer.h).
#include "remote/SocketNV.h"

#include "platform/Clock.h"
#include "session/SessionPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using sessiontest::Bytes;
using sessiontest::Image;
using sessiontest::RealWait;

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};

// Each test gets a fresh listening peer and a fake clock that starts 30000 ms short of the 32-bit
// wrap. Any test that moves the clock further than that sees the tick count roll over. m_socket
// stays null until Connect, and TearDown closes it only when one exists.
class SocketNVTest : public ::testing::Test {
protected:
    CFakeClock m_clock{0xFFFFFFFFu - 30000u};
    CScopedClock m_scoped{&m_clock};
    sessiontest::CListeningPeer m_peer;
    std::unique_ptr<CSocketNV> m_socket;

    void TearDown() override
    {
        if (m_socket)
            m_socket->Close("Destructor");
    }

    // Closes any earlier socket first, so that a loop of cases can reconnect to the same peer. The
    // peer accepts each new connection, so later connects never queue behind an unaccepted one.
    void Connect(int32_t idleTimeoutMs = 60000)
    {
        if (m_socket)
            m_socket->Close("Destructor");
        // The constructor makes the connection itself, which is why IsOpen can be asserted
        // straight after. The idle limit is in ms: 0 closes after 1 ms of silence, and -1 sets no
        // limit (see IdleTimeoutOnTheClock).
        m_socket = std::make_unique<CSocketNV>(kLoopback, m_peer.Port(), idleTimeoutMs);
        ASSERT_TRUE(m_socket->IsOpen()) << m_socket->GetErrorText();
        ASSERT_TRUE(m_peer.Accept());
    }

    // ReceiveMessage until a record is handed out or the connection closed;
    // bounded in passes and real time.
    bool PollMessage(int passes = 200)
    {
        // Between passes it waits up to 10 ms of real time for the socket to become readable. With
        // 200 passes, the waiting is bounded at about 2 s. It returns false as soon as the socket
        // has closed.
        for (int i = 0; i < passes; ++i) {
            if (m_socket->ReceiveMessage())
                return true;
            if (!m_socket->IsOpen())
                return false;
            RealWait(m_socket->GetSocket(), POLLIN, 10);
        }
        return false;
    }

    Bytes Message() const
    {
        const uint8_t* p = m_socket->GetMessage();
        return Bytes(p, p + m_socket->GetMessageLength());
    }
};

// A pattern whose bytes differ between neighbouring chunks, so any overtaking
// or loss shows in a comparison.
Bytes Pattern(size_t from, size_t count)
{
    // Byte k of one endless stream is (k*7 + k/251) mod 256; for example k=1 gives 7 and k=251
    // gives 1758 mod 256 = 222. Pattern(from, count) is a slice of that stream, so Pattern(0,4)
    // followed by Pattern(4,6) equals Pattern(0,10), and the raw-read and send tests rely on this.
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>((from + i) * 7u + (from + i) / 251u);
    return out;
}

// Looks up each number in the socket error table. 10102 and 10110 share one text. A number below,
// above or between the table's ranges gives "Unknown.".
TEST(SocketNVErrorTextTest, KnownCodesAndGaps)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {10004, "Interrupted function call."},
        {10035, "Resource temporarily unavailable."},
        {10047, "Address family not supported by protocol family."},
        {10061, "Connection refused."},
        {10071, "Item is remote."},
        {10102, "No more results."},
        {10110, "No more results."},
        {11004, "Valid name, no data record of requested type."},
        {11031, "Reserved policy QOS element type."},
        // Outside the table, and the gaps inside it.
        {0, "Unknown."},
        {-1, "Unknown."},
        {10000, "Unknown."},
        {10072, "Unknown."},
        {10090, "Unknown."},
        {10113, "Unknown."},
        {11032, "Unknown."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSocketNV::SocketErrorText(c.code), c.text) << c.code;

    // GetSocketErrorText reads the error set here. Given a pointer, it also reports the number;
    // without one it gives only the text.
    NvSetLastSocketError(10054);
    int code = 0;
    EXPECT_EQ(CSocketNV::GetSocketErrorText(&code), "Connection reset by peer.");
    EXPECT_EQ(code, 10054);
    EXPECT_EQ(CSocketNV::GetSocketErrorText(), "Connection reset by peer.");
}

TEST_F(SocketNVTest, ConnectsFromBytesAndFromText)
{
    Connect();
    EXPECT_TRUE(m_socket->IsConnected());
    EXPECT_EQ(m_socket->GetErrorText(), "");
    EXPECT_EQ(m_socket->GetAddressText(), "127.0.0.1");
    EXPECT_EQ(m_socket->GetAddressPortText(), "127.0.0.1:" + std::to_string(m_peer.Port()));
    // Non-blocking after the connect: a receive with nothing there returns.
    EXPECT_FALSE(m_socket->ReceiveMessage());
    EXPECT_TRUE(m_socket->IsOpen());

    // Each number keeps its value modulo 256; the text is kept as given.
    for (const std::string text : {"127.0.0.1", "383.0.256.1", "127.0.0.1junk"}) {
        SCOPED_TRACE(text);
        m_socket->Close("Destructor");
        m_socket = std::make_unique<CSocketNV>(text, m_peer.Port(), 60000);
        EXPECT_TRUE(m_socket->IsOpen()) << m_socket->GetErrorText();
        EXPECT_EQ(m_socket->GetAddressText(), text);
        EXPECT_EQ(m_socket->GetAddressPortText(), "127.0.0.1:" + std::to_string(m_peer.Port()));
        ASSERT_TRUE(m_peer.Accept());
    }
}

TEST_F(SocketNVTest, BadAddressTextMakesNoSocket)
{
    // Three parts, an empty text, a host name, or ":80" where the fourth number should be are all
    // refused before any socket exists. The result is the text "Address invalid" and kNoSocket.
    for (const std::string text : {"10.0.0", "", "localhost", "127.0.0:80"}) {
        SCOPED_TRACE(text);
        CSocketNV socket(text, m_peer.Port(), 60000);
        EXPECT_EQ(socket.GetErrorText(), "Address invalid");
        EXPECT_FALSE(socket.IsOpen());
        EXPECT_FALSE(socket.IsConnected());
        EXPECT_EQ(socket.GetSocket(), kNoSocket);
    }
    // Nothing tried to connect.
    EXPECT_FALSE(m_peer.Accept(50));
}

TEST_F(SocketNVTest, RefusedConnectGivesTheErrorText)
{
    // The port is saved before the listener stops, so the socket aims at a port where nothing
    // listens. The error text joins the number 10061 with its table text. Send, ReceiveMessage and
    // ReceiveRaw all fail afterwards, because there is no socket.
    const uint16_t port = m_peer.Port();
    m_peer.StopListening();
    CSocketNV socket(kLoopback, port, 60000);
    EXPECT_EQ(socket.GetErrorText(), "Error #10061 in connect(): Connection refused.");
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.GetSocket(), kNoSocket);
    EXPECT_FALSE(socket.Send(3, reinterpret_cast<const uint8_t*>("abc"), true));
    EXPECT_FALSE(socket.ReceiveMessage());
    EXPECT_FALSE(socket.ReceiveRaw(0));
}

// A listener whose accept queue is full drops further connection requests,
// so a connect stays under way: the client's own limit ends it, on the fake
// clock.
TEST_F(SocketNVTest, ConnectThatNeverCompletesTimesOut)
{
    // With a backlog of 0, three non-blocking fillers occupy the listener's queue. Waiting until
    // the first filler is writable ensures its connect completed before the timed connect starts.
    // The constructor gives up once the fake clock has moved on by at least kConnectLimitMs, and
    // reports error 10060.
    const NvSocket listen = NvCreateTcpSocket();
    ASSERT_NE(listen, kNoSocket);
    ASSERT_TRUE(NvBind(listen, MakeAddress(127, 0, 0, 1, 0)));
    ASSERT_TRUE(NvListen(listen, 0));
    sockaddr_in local{};
    ASSERT_TRUE(NvLocalAddress(listen, &local));
    NvSocket fillers[3];
    for (NvSocket& filler : fillers) {
        filler = NvCreateTcpSocket();
        NvSetBlocking(filler, false);
        NvConnect(filler, local);
    }
    ASSERT_TRUE(RealWait(fillers[0], POLLOUT, 3000));

    const uint32_t before = m_clock.TickCount();
    CSocketNV socket(kLoopback, ntohs(local.sin_port), 60000);
    EXPECT_EQ(socket.GetErrorText(), "Error #10060 in connect(): Connection timed out.");
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.GetSocket(), kNoSocket);
    EXPECT_GE(m_clock.TickCount() - before, CSocketNV::kConnectLimitMs);

    for (NvSocket filler : fillers)
        NvCloseSocket(filler);
    NvCloseSocket(listen);
}

// Both records arrive in one write. The first successful receive hands out only the first record.
// The second is already held, so the next ReceiveMessage returns it at once. A third returns
// false, and the connection stays open.
TEST_F(SocketNVTest, TwoRecordsInOneWriteComeOneByOne)
{
    Connect();
    const Bytes first = Image(1, 14, {1, 2, 3});
    const Bytes second = Image(2, 28, {});
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(m_peer.Write(both));

    ASSERT_TRUE(PollMessage());
    EXPECT_EQ(Message(), first);
    // The second is already held: handed out without the socket.
    ASSERT_TRUE(m_socket->ReceiveMessage());
    EXPECT_EQ(Message(), second);
    EXPECT_FALSE(m_socket->ReceiveMessage());
    EXPECT_TRUE(m_socket->IsOpen());
}

TEST_F(SocketNVTest, RecordInPiecesIsHandedOutWhenWhole)
{
    Connect();
    // The 308-byte record is cut at 8 (the whole header), then at 100 (part of the body). Before
    // each write, PollMessage(5) must still find no record: first with nothing received, then with
    // just the header, then with half the body.
    const Bytes record = Image(3, 8121, Pattern(0, 300));
    // The header alone, then the body in two parts.
    const size_t cuts[] = {0, 8, 100, record.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        EXPECT_FALSE(PollMessage(5)) << "piece " << i;
        ASSERT_TRUE(m_socket->IsOpen());
        ASSERT_TRUE(m_peer.Write(Bytes(record.begin() + static_cast<long>(cuts[i]),
                                       record.begin() + static_cast<long>(cuts[i + 1]))));
    }
    ASSERT_TRUE(PollMessage());
    EXPECT_EQ(Message(), record);
}

TEST_F(SocketNVTest, BodyLengthOutsideTheLimitCloses)
{
    // The length field is overridden with values outside the limit: 500001 is one past the largest
    // accepted body, and the other two are negative. Each one closes the connection, drops the
    // socket and leaves a message length of 0.
    for (const int32_t length : {500001, -1, INT32_MIN}) {
        SCOPED_TRACE(length);
        Connect();
        ASSERT_TRUE(m_peer.Write(Image(1, 1, {}, length)));
        EXPECT_FALSE(PollMessage());
        EXPECT_FALSE(m_socket->IsOpen());
        EXPECT_EQ(m_socket->GetSocket(), kNoSocket);
        EXPECT_EQ(m_socket->GetMessageLength(), 0);
    }
}

TEST_F(SocketNVTest, LargestBodyIsAccepted)
{
    Connect();
    // The peer writes from its own thread, so the 500000-byte record can be read while the write
    // is still under way. A real 20 s deadline bounds the read loop.
    const Bytes record = Image(1, 14000, Pattern(5, 500000));
    std::atomic<bool> written{false};
    std::thread writer([&] { written = m_peer.Write(record); });
    bool got = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!got && m_socket->IsOpen() && std::chrono::steady_clock::now() < deadline) {
        got = m_socket->ReceiveMessage();
        if (!got)
            RealWait(m_socket->GetSocket(), POLLIN, 10);
    }
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_TRUE(got);
    EXPECT_EQ(Message(), record);
}

TEST_F(SocketNVTest, IdleTimeoutOnTheClock)
{
    constexpr uint32_t kBeforeWrap = 0xFFFFFFFFu - 30000u;
    struct Case {
        uint32_t start;
        int32_t idleTimeoutMs;
        uint32_t silentMs;
        bool staysOpen;
    };
    // The silence is measured from GetLastReceiveTime, and only silence strictly above the limit
    // closes: 60000 ms stays open, 60001 ms closes. For the wrap cases, start plus 59000 becomes
    // 28999 after the roll-over, and the unsigned difference is still 59000.
    const Case cases[] = {
        {1000, 60000, 60000, true},  // only more than the limit counts
        {1000, 60000, 60001, false},
        {kBeforeWrap, 60000, 59000, true},  // the silence crosses the wrap
        {kBeforeWrap, 60000, 61000, false},
        {1000, 0, 1, false},
        {1000, -1, 0x7FFFFFFFu, true},  // no limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.idleTimeoutMs << " " << c.silentMs);
        // The clock is set before Connect, so the connection's last receive time lands at the
        // case's start.
        m_clock.Set(c.start);
        Connect(c.idleTimeoutMs);
        m_clock.Set(m_socket->GetLastReceiveTime() + c.silentMs);
        EXPECT_FALSE(m_socket->ReceiveMessage());
        EXPECT_EQ(m_socket->IsOpen(), c.staysOpen);
    }
}

// One byte arrives 59000 ms after connecting. Reading it restarts the idle time, so after another
// 59000 ms (118000 since connecting) the socket is still open. Only 1001 ms more, 60001 ms after
// that byte, closes it.
TEST_F(SocketNVTest, ReceivedByteRestartsTheIdleTime)
{
    Connect(60000);
    m_clock.Set(m_socket->GetLastReceiveTime() + 59000);
    ASSERT_TRUE(m_peer.Write({0x01}));
    EXPECT_FALSE(PollMessage(5));
    ASSERT_TRUE(m_socket->IsOpen());
    m_clock.Advance(59000);
    EXPECT_FALSE(m_socket->ReceiveMessage());
    EXPECT_TRUE(m_socket->IsOpen());
    m_clock.Advance(1001);
    EXPECT_FALSE(m_socket->ReceiveMessage());
    EXPECT_FALSE(m_socket->IsOpen());
}

TEST_F(SocketNVTest, PeerClosingIsNoticed)
{
    // Closing with nothing sent, with half a header, and with half a body.
    for (const size_t sent : {size_t{0}, size_t{5}, size_t{20}}) {
        SCOPED_TRACE(sent);
        Connect();
        const Bytes record = Image(1, 14, Pattern(0, 40));
        ASSERT_TRUE(m_peer.Write(Bytes(record.begin(), record.begin() + static_cast<long>(sent))));
        m_peer.CloseConnection();
        EXPECT_FALSE(PollMessage());
        EXPECT_FALSE(m_socket->IsOpen());
    }
}

TEST_F(SocketNVTest, RawReadsOfExactCounts)
{
    Connect();
    ASSERT_TRUE(m_peer.Write(Pattern(0, 10)));
    // Waits until the written bytes are readable, so the raw reads do not race the write.
    ASSERT_TRUE(RealWait(m_socket->GetSocket(), POLLIN, 3000));

    // A count above zero takes exactly that many bytes or nothing. A count of 0 takes whatever is
    // waiting and returns false when nothing is, while the connection stays open.
    EXPECT_FALSE(m_socket->ReceiveRaw(11));  // not all there: nothing taken
    ASSERT_TRUE(m_socket->ReceiveRaw(4));
    EXPECT_EQ(Message(), Pattern(0, 4));
    ASSERT_TRUE(m_socket->ReceiveRaw(0));  // whatever is waiting
    EXPECT_EQ(Message(), Pattern(4, 6));
    EXPECT_FALSE(m_socket->ReceiveRaw(0));  // nothing waiting
    EXPECT_TRUE(m_socket->IsOpen());
}

TEST_F(SocketNVTest, RawReadAfterPartialRecordKeepsStreamOrder)
{
    Connect();
    // A record read starts: the first bytes are held as input.
    ASSERT_TRUE(m_peer.Write(Pattern(0, 5)));
    // Five bytes are fewer than the 8-byte header, so they are held as record input. Raw reads
    // must take them before anything still waiting on the socket: 3 held bytes come first, then
    // the 2 held bytes and the 3 new ones as Pattern(3,5).
    EXPECT_FALSE(PollMessage(5));
    // Held bytes alone satisfy a raw read, first in the stream.
    ASSERT_TRUE(m_socket->ReceiveRaw(3));
    EXPECT_EQ(Message(), Pattern(0, 3));
    ASSERT_TRUE(m_peer.Write(Pattern(5, 3)));
    ASSERT_TRUE(RealWait(m_socket->GetSocket(), POLLIN, 3000));
    ASSERT_TRUE(m_socket->ReceiveRaw(0));
    EXPECT_EQ(Message(), Pattern(3, 5));  // the held rest, then what waited
    EXPECT_FALSE(m_socket->ReceiveRaw(0));
    EXPECT_TRUE(m_socket->IsOpen());
}

class SocketNVSendTest : public SocketNVTest {
protected:
    // Counts every byte handed to Send. It is also the stream position of the next Pattern chunk,
    // so everything sent equals Pattern(0, m_sent).
    size_t m_sent = 0;

    // Sends pattern chunks, the peer reading nothing, until Send queues.
    void SendUntilQueued()
    {
        // The peer reads nothing, so 4000-byte sends fill the connection until Send starts keeping
        // bytes in its own output queue. The loop is bounded at 20000 chunks.
        for (int i = 0; i < 20000 && m_socket->GetOutputLength() == 0; ++i) {
            const Bytes chunk = Pattern(m_sent, 4000);
            ASSERT_TRUE(m_socket->Send(4000, chunk.data(), true));
            m_sent += chunk.size();
        }
        ASSERT_GT(m_socket->GetOutputLength(), 0);
    }
};

TEST_F(SocketNVSendTest, QueuedOutputGoesOutInOrderFromReceiveMessage)
{
    Connect();
    SendUntilQueued();
    // The peer makes room; more output while some is still queued must line
    // up behind it instead of going out first.
    Bytes arrived = m_peer.Drain();
    // After Drain, more than kFlushChunk bytes are still queued. The 3000 bytes sent next must
    // therefore go behind the queue, or the final comparison with the pattern fails.
    ASSERT_GT(m_socket->GetOutputLength(), CSocketNV::kFlushChunk);
    const Bytes more = Pattern(m_sent, 3000);
    ASSERT_TRUE(m_socket->Send(3000, more.data(), true));
    m_sent += more.size();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.size() < m_sent && std::chrono::steady_clock::now() < deadline) {
        const Bytes got = m_peer.Drain();
        arrived.insert(arrived.end(), got.begin(), got.end());
        // Each ReceiveMessage may flush at most kFlushChunk queued bytes, which the difference
        // from before measures. It returns false because the peer sends no record.
        const int before = m_socket->GetOutputLength();
        EXPECT_FALSE(m_socket->ReceiveMessage());
        ASSERT_TRUE(m_socket->IsOpen());
        EXPECT_LE(before - m_socket->GetOutputLength(), CSocketNV::kFlushChunk);
        if (got.empty())
            RealWait(m_peer.Fd(), POLLIN, 5);
    }
    EXPECT_EQ(m_socket->GetOutputLength(), 0);
    ASSERT_EQ(arrived.size(), m_sent);
    EXPECT_TRUE(arrived == Pattern(0, m_sent));
}

TEST_F(SocketNVSendTest, FullQueueClosesTheConnection)
{
    Connect();
    SendUntilQueued();
    // The peer still reads nothing: the 20000-byte queue runs full.
    bool accepted = true;
    for (int i = 0; i < 10 && accepted; ++i) {
        const Bytes chunk = Pattern(m_sent, 4000);
        accepted = m_socket->Send(4000, chunk.data(), true);
        m_sent += chunk.size();
    }
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(m_socket->IsOpen());
    EXPECT_FALSE(m_socket->Send(1, Pattern(0, 1).data(), true));
}

TEST_F(SocketNVTest, OutputQueueHoldsExactlyItsCapacity)
{
    Connect();
    const Bytes block = Pattern(0, CSocketNV::kOutputCapacity);
    // The queue takes exactly kOutputCapacity bytes: capacity-1 plus 1 fills it, and one more byte
    // is refused without adding to its length.
    EXPECT_TRUE(m_socket->QueueOutput(CSocketNV::kOutputCapacity - 1, block.data()));
    EXPECT_TRUE(m_socket->QueueOutput(1, block.data()));
    EXPECT_FALSE(m_socket->QueueOutput(1, block.data()));
    EXPECT_EQ(m_socket->GetOutputLength(), CSocketNV::kOutputCapacity);
}

}  // namespace
