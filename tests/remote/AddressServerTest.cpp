// The address server lookup: the reply judged from a table of received
// bytes, the request and the receive loop over a local socket pair, and the
// whole lookup against a scripted server on 127.0.0.1. Fake clock throughout.
#include "RemotePeers.h"

#include "platform/Clock.h"
#include "protocol/SocketUtil.h"
#include "remote/AddressServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

using namespace remotetest;
using sessiontest::CLineSink;
using sessiontest::CSocketPair;

namespace {

// A status line, one header and the blank line; the data line goes after it.
const std::string kOkHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

TEST(AddressReply, IsJudgedByStatusAndDataLine)
{
    const std::string notFound = "HTTP/1.0 404 Not Found\r\nServer: tiny\r\n\r\n<html>gone</html>";
    struct Case {
        const char* what;
        std::string reply;
        NvAddressPair pair;
        bool ok;
        CAddressAnswer expected;
        std::vector<std::string> lines;
    };
    // The data line is split on '|': field 1 must equal the name, fields 3 and 4 give the first
    // pair, and 5 and 6 the second. Field 7 is the challenge unless field 0 is above 1000. With
    // only four fields, address, port and challenge all repeat the last field. A failed status
    // check echoes the first 40 bytes of the reply, or all of them if there are fewer.
    const Case cases[] = {
        {"eight fields", kOkHead + "7|HOUSE|x|10.1.2.3|2000|10.0.0.9|4000|abc", NV_FIRST_PAIR, true,
         {"10.1.2.3", "2000", "abc"}, {}},
        {"second pair", kOkHead + "7|HOUSE|x|10.1.2.3|2000|10.0.0.9|4000|abc", NV_SECOND_PAIR, true,
         {"10.0.0.9", "4000", "abc"}, {}},
        {"first field above 1000", kOkHead + "1001|HOUSE|x|10.1.2.3|2000|10.0.0.9|4000|abc", NV_FIRST_PAIR, true,
         {"10.1.2.3", "2000", ""}, {}},
        {"first field 1000", kOkHead + "1000|HOUSE|x|10.1.2.3|2000|a|b|abc", NV_FIRST_PAIR, true,
         {"10.1.2.3", "2000", "abc"}, {}},
        {"four fields repeat the last", kOkHead + "5|HOUSE|x|10.1.2.3", NV_FIRST_PAIR, true,
         {"10.1.2.3", "10.1.2.3", "10.1.2.3"}, {}},
        {"line feeds at both ends", kOkHead + "\n\n7|HOUSE|x|1.2.3.4|80|a|b|ch\n", NV_FIRST_PAIR, true,
         {"1.2.3.4", "80", "ch"}, {}},
        {"wrong name", kOkHead + "7|house|x|10.1.2.3|2000|a|b|abc", NV_FIRST_PAIR, false, {},
         {"Public Port Closed"}},
        {"service error text", kOkHead + "No such user", NV_FIRST_PAIR, false, {}, {"Public Port Closed"}},
        {"headers only", kOkHead, NV_FIRST_PAIR, false, {}, {"Public Port Closed"}},
        {"no line end", "200 OK|HOUSE|x|1.2.3.4|80|a|b|c", NV_FIRST_PAIR, false, {}, {"Error: Cant find data"}},
        {"line end only at the start", "\r\n200 OK|HOUSE", NV_FIRST_PAIR, false, {}, {"Error: Cant find data"}},
        {"not 200", notFound, NV_FIRST_PAIR, false, {}, {"Error, Returned:", notFound.substr(0, 40)}},
        {"short and not 200", "HTTP/1.0 500", NV_FIRST_PAIR, false, {}, {"Error, Returned:", "HTTP/1.0 500"}},
        {"nothing received", "", NV_FIRST_PAIR, false, {}, {"Error, Returned:", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLineSink sink;
        CAddressAnswer answer;
        // The count is passed separately because the reply is not read as a string that ends in a
        // null.
        const bool ok = ReadAddressReply(reinterpret_cast<const uint8_t*>(c.reply.data()),
                                         static_cast<int>(c.reply.size()), "HOUSE", c.pair, &answer, &sink);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(sink.lines, c.lines);
        if (c.ok) {
            EXPECT_EQ(answer.address, c.expected.address);
            EXPECT_EQ(answer.port, c.expected.port);
            EXPECT_EQ(answer.challenge, c.expected.challenge);
        }
    }
}

TEST(AddressReply, NameIsComparedInTheCodePage)
{
    // "Müller" as typed (UTF-8); the reply's field 2 is in the code page.
    const std::string typed = "M\xC3\xBCller";
    struct Case {
        const char* what;
        std::string field;
        bool ok;
    };
    const Case cases[] = {
        {"code page", "M\xFCller", true},
        {"UTF-8", typed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = kOkHead + "7|" + c.field + "|x|10.1.2.3|2000|a|b|abc";
        CLineSink sink;
        CAddressAnswer answer;
        EXPECT_EQ(ReadAddressReply(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size()),
                                   typed, NV_FIRST_PAIR, &answer, &sink),
                  c.ok);
        EXPECT_EQ(sink.lines, c.ok ? std::vector<std::string>{} : std::vector<std::string>{"Public Port Closed"});
    }
}

TEST(AddressReply, LooksOnlyAtTheReceivedBytes)
{
    // "200 OK" and a line end just beyond the counted bytes must not count.
    const std::string held = "HTTP/1.0 200 O" "K\r\n7|HOUSE|x|1.2.3.4|80|a|b|c";
    CLineSink sink;
    CAddressAnswer answer;
    // The count 13 stops at "HTTP/1.0 200 ", so the "OK" and line end after it are ignored. The
    // error echoes only those 13 bytes.
    EXPECT_FALSE(ReadAddressReply(reinterpret_cast<const uint8_t*>(held.data()), 13, "HOUSE", NV_FIRST_PAIR,
                                  &answer, &sink));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Error, Returned:", "HTTP/1.0 200 "}));
}

class AddressQuery : public testing::Test {
protected:
    void SetUp() override
    {
        m_clock.SetRealSliceMs(1);
        m_settings.Point(80, 7576);
    }
    // Queries for the first pair and leaves the address, port and challenge in the fixture's
    // members.
    bool Query(int fd, const std::string& name = "HOUSE")
    {
        return QueryAddressServer(fd, name, NV_FIRST_PAIR, &m_address, &m_port, &m_challenge, &m_sink);
    }

    // 0xFFFFF000 is 4096 ms before the 32-bit tick counter wraps, so a 30 s limit ends after the
    // wrap. The checks subtract as unsigned (now - before), which stays correct across it.
    CFakeClock m_clock{0xFFFFF000u};  // the 30 s limit across the counter's wrap
    // Declared after m_clock, so it is built after the clock it points to and destroyed before it.
    CScopedClock m_scoped{&m_clock};
    CServiceHostSettings m_settings;
    CLineSink m_sink;
    std::string m_address, m_port, m_challenge;
};

TEST_F(AddressQuery, RequestIsTheHeaderBlockThenTheBody)
{
    int fd[2];
    // SOCK_SEQPACKET keeps message boundaries, so the header block and the body can be received
    // and checked one at a time.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd), 0);
    // Sent unescaped, in the code page: the UTF-8 \xC3\xA9 of the typed name
    // goes out as \xE9, and the reply names the system the same way.
    const std::string name = "Villa 12:4000&x=\xC3\xA9";
    const std::string onWire = "Villa 12:4000&x=\xE9";
    const std::string reply = kOkHead + "1|" + onWire + "|x|1.2.3.4|80|a|b|c";
    // The reply is queued before the query starts, so the receive loop finds it at once.
    ASSERT_EQ(::send(fd[1], reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    EXPECT_TRUE(Query(fd[0], name));

    // Content-Length 26 is "USERNAME=" (9 bytes) plus the 17 code-page bytes of the name, where
    // the UTF-8 C3 A9 became the single byte E9. The '&' and '=' in the name are sent as they are.
    const std::string header = "POST /cgi-bin/getaddr.pl HTTP/1.0\r\n"
                               "User-Agent: Norvane\r\n"
                               "Host: 127.0.0.1\r\n"
                               "Content-Length: 26\r\n"
                               "Cache-Control: no-cache\r\n"
                               "\r\n";
    char packet[512];
    // Each write is one packet on this socket type.
    ssize_t n = ::recv(fd[1], packet, sizeof packet, MSG_DONTWAIT);
    // Falling back to length 0 when recv fails avoids building a string from a negative size.
    EXPECT_EQ(std::string(packet, n > 0 ? n : 0), header);
    n = ::recv(fd[1], packet, sizeof packet, MSG_DONTWAIT);
    EXPECT_EQ(std::string(packet, n > 0 ? n : 0), "USERNAME=" + onWire);
    ::close(fd[0]);
    ::close(fd[1]);
}

TEST_F(AddressQuery, ReceiveLoopEndings)
{
    const std::string partial = "HTTP/1.0 200 OK\r\n7|HOUSE|x|10.1.2.3|2000|a|b|abc";  // never a blank line
    struct Case {
        const char* what;
        std::string sent;
        bool closeAfter;
        bool ok;
        std::vector<std::string> tail;  // lines after "Waiting from response ..."
    };
    // The buffer holds 2000 bytes, so one byte more is an overflow. Exactly 2000 bytes runs into
    // the timeout and then fails the status check. A timeout still judges what arrived, so the
    // partial reply succeeds.
    const Case cases[] = {
        {"30 s without a blank line, still usable", partial, false, true,
         {"TimeOut Got " + std::to_string(partial.size()) + " Bytes"}},
        {"30 s of silence", "", false, false, {"TimeOut Got 0 Bytes", "Error, Returned:", ""}},
        {"server closes without a blank line", partial, true, false, {"Error: while recv()"}},
        {"more than the buffer holds", std::string(2001, 'A'), false, false, {"Error: Overflow"}},
        {"exactly the buffer, then silence", std::string(2000, 'A'), false, false,
         {"TimeOut Got 2000 Bytes", "Error, Returned:", std::string(40, 'A')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.lines.clear();
        CSocketPair pair;
        ASSERT_EQ(sessiontest::WriteAll(pair.fd[1], ToBytes(c.sent)), true);
        if (c.closeAfter)
            ::shutdown(pair.fd[1], SHUT_WR);
        const uint32_t before = m_clock.TickCount();
        EXPECT_EQ(Query(pair.fd[0]), c.ok);
        std::vector<std::string> expected = {"Waiting from response from Address Server..."};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(m_sink.lines, expected);
        // Only the timeout cases should use up the whole reply limit on the fake clock; every
        // other ending must come in under one second.
        if (c.tail.front().rfind("TimeOut", 0) == 0)
            EXPECT_GE(m_clock.TickCount() - before, kAddressReplyLimitMs);
        else
            EXPECT_LT(m_clock.TickCount() - before, 1000u);
    }
    // Only the first case succeeds; the later failures leave the address and challenge as it set
    // them.
    EXPECT_EQ(m_address, "10.1.2.3");
    EXPECT_EQ(m_challenge, "abc");
}

TEST_F(AddressQuery, StopEndsTheWaitWithoutALine)
{
    CSocketPair pair;
    // With keepGoing false, the wait stops at its first check, with no timeout line and under 100
    // ms of fake time.
    m_sink.keepGoing = false;
    EXPECT_FALSE(Query(pair.fd[0]));
    EXPECT_EQ(m_sink.lines, std::vector<std::string>{"Waiting from response from Address Server..."});
    EXPECT_LT(m_clock.TickCount() - 0xFFFFF000u, 100u);
}

TEST_F(AddressQuery, FailedSendGivesNoLine)
{
    CSocketPair pair;
    // With the peer closed, sending the request fails before the waiting line is written.
    sessiontest::CloseFd(pair.fd[1]);
    EXPECT_FALSE(Query(pair.fd[0]));
    EXPECT_TRUE(m_sink.lines.empty());
    EXPECT_FALSE(Query(kNoSocket));
}

// The whole lookup against a server on 127.0.0.1.
class AddressLookup : public AddressQuery {
protected:
    bool Lookup(const std::string& name = "HOUSE")
    {
        // The host and port come from m_settings; the address that is found is stored as a
        // sockaddr_in.
        return LookupAddressServer(&m_sink, name, NV_FIRST_PAIR, &m_stored, &m_challenge);
    }
    sockaddr_in m_stored{};
};

TEST_F(AddressLookup, FoundSystemIsStored)
{
    // The open descriptors are counted before the server's scope and checked after it ends, so a
    // socket the lookup fails to close shows up.
    const int fdsBefore = sessiontest::CountOpenFds();
    {
        CPeerThread server([&](CListeningPeer& peer) {
            if (!peer.Accept())
                return;
            // The 120-byte header block, with Content-Length 14, plus the 14-byte body
            // "USERNAME=HOUSE".
            peer.Read(134);  // header block and body
            // Out-of-range values check the conversion: 300 mod 256 gives octet 44, and 65537 mod
            // 65536 gives port 1. The "Found system" line still shows the text as received.
            peer.Write(ToBytes(kOkHead + "7|HOUSE|x|10.1.2.300|65537|b|c|abc"));
            AwaitClose(peer.Fd());
        });
        m_settings.Point(server.Port(), 1);
        EXPECT_TRUE(Lookup());
        const std::vector<std::string> expected = {
            "Connecting to Address Server...", "Connected to Address Server OK",
            "Waiting from response from Address Server...", "Found system at: 10.1.2.300:65537 Challenge: abc",
            "Found system OK"};
        EXPECT_EQ(m_sink.lines, expected);
        // Octets and port are taken modulo their size.
        const NvAddressParts parts = SplitAddress(m_stored);
        EXPECT_EQ(m_stored.sin_family, AF_INET);
        EXPECT_EQ((std::vector<int>{parts.octet[0], parts.octet[1], parts.octet[2], parts.octet[3]}),
                  (std::vector<int>{10, 1, 2, 44}));
        EXPECT_EQ(parts.port, 1);
        EXPECT_EQ(m_challenge, "abc");
    }
    EXPECT_EQ(sessiontest::CountOpenFds(), fdsBefore);
}

TEST_F(AddressLookup, FailuresEndWithDone)
{
    struct Case {
        const char* what;
        std::string reply;
        bool stop;
        std::string line;  // before "Done", "" for none
    };
    const Case cases[] = {
        // The loop ends at the blank line; the data line comes too late.
        {"headers first, data later", kOkHead, false, "Public Port Closed"},
        {"stopped by the user", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.lines.clear();
        m_sink.keepGoing = !c.stop;
        const int fdsBefore = sessiontest::CountOpenFds();
        {
            CPeerThread server([&](CListeningPeer& peer) {
                if (!peer.Accept())
                    return;
                peer.Write(ToBytes(c.reply));
                AwaitClose(peer.Fd());
                // Written only after the client has closed, so it can never be part of the reply.
                peer.Write(ToBytes("7|HOUSE|x|10.1.2.3|2000|b|c|abc"));
            });
            m_settings.Point(server.Port(), 1);
            EXPECT_FALSE(Lookup());
        }
        std::vector<std::string> expected = {"Connecting to Address Server...", "Connected to Address Server OK",
                                             "Waiting from response from Address Server..."};
        if (!c.line.empty())
            expected.push_back(c.line);
        expected.push_back("Done");
        EXPECT_EQ(m_sink.lines, expected);
        EXPECT_EQ(sessiontest::CountOpenFds(), fdsBefore);
    }
}

TEST_F(AddressLookup, RefusedConnectGivesItsLine)
{
    // A refused connect ends with its error line alone, with no "Done" after it.
    m_settings.Point(RefusedPort(), 1);
    const int fdsBefore = sessiontest::CountOpenFds();
    EXPECT_FALSE(Lookup());
    EXPECT_EQ(m_sink.lines, (std::vector<std::string>{"Connecting to Address Server...",
                                                      "ERROR: Cannot connect to Address Server"}));
    EXPECT_EQ(sessiontest::CountOpenFds(), fdsBefore);
}

}  // namespace
