// The simulated wide-area link: when each byte leaves (rate, delay, queue),
// exactly; and "nvsim link" as a child process on 127.0.0.1 between the test
// and an echoing peer, where the order of the bytes, their count and lower
// bounds of the times are what the link must keep.
#include "sim/ControlChannel.h"
#include "sim/LinkOptions.h"
#include "sim/LinkShaper.h"
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the shaper's arithmetic ----

struct CPut {
    uint64_t atUs;
    size_t size;
};

struct CShaperCase {
    const char* name;
    CLinkTiming timing;
    std::vector<CPut> puts;
    std::vector<uint64_t> dueUs;   // of each segment, in order
};

TEST(LinkShaper, EachSegmentIsDueAfterItsTurnAtTheRateAndTheDelay)
{
    const std::vector<CShaperCase> cases = {
        {"delay only", {150, 0, 100}, {{0, 100}, {10, 5000}}, {150000, 150010}},
        // 8 Mbit/s: 1000 bytes take 1000 us on the wire.
        {"back to back at the rate", {0, 8000000, 100}, {{0, 1000}, {0, 1000}, {0, 1000}}, {1000, 2000, 3000}},
        {"rate then delay", {150, 8000000, 100}, {{0, 1000}, {500, 1000}}, {151000, 152000}},
        {"an idle link starts afresh", {10, 8000000, 100}, {{0, 1000}, {5000000, 1000}}, {11000, 5011000}},
        // 3 bytes at 1 Mbit/s are 24 us; never faster than the rate.
        {"rounded up", {0, 1000000, 100}, {{0, 3}, {0, 3}}, {24, 48}},
    };
    for (const CShaperCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLinkDirection link(c.timing);
        for (const CPut& put : c.puts) {
            const Bytes bytes(put.size, 0x5A);
            link.Put(bytes.data(), bytes.size(), put.atUs);
        }
        for (uint64_t due : c.dueUs) {
            ASSERT_EQ(link.NextDueUs(), due);
            size_t size = 0;
            EXPECT_EQ(link.Due(due - 1, &size), nullptr);
            ASSERT_NE(link.Due(due, &size), nullptr);
            link.Consume(size);
        }
        EXPECT_TRUE(link.IsEmpty());
        EXPECT_EQ(link.NextDueUs(), CLinkDirection::kNever);
    }
}

TEST(LinkShaper, TakesNothingWhileItsQueueHoldsMoreThanQueueMsOfSending)
{
    // 8 kbit/s: a byte a millisecond; 100 ms of queue.
    CLinkDirection link({0, 8000, 100});
    const Bytes bytes(100, 1);
    link.Put(bytes.data(), bytes.size(), 0);
    EXPECT_TRUE(link.CanTake(0));   // exactly 100 ms ahead
    link.Put(bytes.data(), 1, 0);
    EXPECT_FALSE(link.CanTake(0));
    EXPECT_EQ(link.TakesAgainUs(0), 1000u);
    EXPECT_TRUE(link.CanTake(1000));
    EXPECT_EQ(link.Held(), 101u);
    EXPECT_EQ(link.Carried(), 101u);
}

TEST(LinkShaper, PartlyTakenSegmentsKeepTheirOrder)
{
    CLinkDirection link({5, 0, 100});
    const Bytes first = {1, 2, 3, 4};
    const Bytes second = {5, 6};
    link.Put(first.data(), first.size(), 0);
    link.Put(second.data(), second.size(), 0);
    Bytes out;
    size_t size = 0;
    while (const uint8_t* due = link.Due(5000, &size)) {
        out.push_back(*due);   // one byte at a time, as a full socket takes them
        link.Consume(1);
    }
    EXPECT_EQ(out, Bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(link.Held(), 0u);
    EXPECT_EQ(link.Carried(), 6u);
}

TEST(LinkOptions, FlagsAndRefusals)
{
    CLinkOptions options;
    std::string error;
    ASSERT_TRUE(ParseLinkArgs({"--listen", "127.0.0.1:0", "--to", "10.77.3.11:444", "--delay-ms", "150",
                               "--rate-kbit", "20000", "--queue-ms", "50", "--udp", "--loss", "0.25:9"},
                              &options, &error))
        << error;
    EXPECT_EQ(options.listenAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(options.targetPort, 444);
    EXPECT_EQ(options.timing.delayMs, 150u);
    EXPECT_EQ(options.timing.bitsPerSecond, 20000000u);
    EXPECT_EQ(options.timing.queueMs, 50u);
    EXPECT_TRUE(options.udp);
    EXPECT_DOUBLE_EQ(options.loss, 0.25);
    EXPECT_EQ(options.lossSeed, 9u);

    const std::vector<std::vector<std::string>> refused = {
        {},                                        // no target
        {"--to", "127.0.0.1:0"},                   // no target port
        {"--to", "127.0.0.1:444", "--loss", "1.5:1"},
        {"--to", "127.0.0.1:444", "--loss", "0.5"},
        {"--to", "127.0.0.1:444", "--delay-ms", "-1"},
        {"--to", "127.0.0.1:444", "--delay-ms"},
        {"--to", "127.0.0.1:444", "--speed", "1"},
    };
    for (const auto& args : refused) {
        CLinkOptions o;
        EXPECT_FALSE(ParseLinkArgs(args, &o, &error)) << (args.empty() ? "" : args.back());
    }
}

// ---- nvsim link as a process ----

int Listen(int type, uint16_t* port)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 4) != 0) || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return s;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

class LinkProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("nvsim-link-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_children = std::make_unique<CChildProcesses>(m_dir.string());
    }
    void TearDown() override
    {
        m_children.reset();
        std::filesystem::remove_all(m_dir);
    }
    // Starts the link in front of targetPort; its port, 0 when it did not start.
    uint16_t StartLink(uint16_t targetPort, const std::vector<std::string>& flags)
    {
        m_control = (m_dir / "ctl").string();
        std::vector<std::string> argv = {CLab::SimPath(), "link", "--listen", "127.0.0.1:0", "--to",
                                         "127.0.0.1:" + std::to_string(targetPort), "--control", m_control};
        argv.insert(argv.end(), flags.begin(), flags.end());
        m_pid = m_children->Start("", argv, {}, 60000);
        const std::string port = m_children->WaitForValue(m_pid, "LINK_PORT", 10000);
        return m_children->WaitForOutput(m_pid, "READY", 10000) && !port.empty()
                   ? static_cast<uint16_t>(std::stoi(port))
                   : 0;
    }
    std::string Stats()
    {
        std::string reply;
        return SendControlLine(m_control, "stats", kControlReplyLimitMs, &reply) ? reply : "";
    }

    std::filesystem::path m_dir;
    std::unique_ptr<CChildProcesses> m_children;
    std::string m_control;
    pid_t m_pid = -1;
};

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

TEST_F(LinkProcess, StreamComesBackWholeInOrderNoSoonerThanRateAndRoundTripAllow)
{
    uint16_t echoPort = 0;
    const int listener = Listen(SOCK_STREAM, &echoPort);
    ASSERT_GE(listener, 0);
    // The echoing peer: everything back until the link closes its side.
    std::thread echo([listener] {
        const int s = ::accept(listener, nullptr, nullptr);
        uint8_t buffer[8192];
        for (ssize_t n; s >= 0 && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
            if (::send(s, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        if (s >= 0)
            ::close(s);
    });
    // 4 Mbit/s and 150 ms each way: 150000 bytes take 300 ms on the wire.
    const uint16_t linkPort = StartLink(echoPort, {"--delay-ms", "150", "--rate-kbit", "4000"});
    ASSERT_NE(linkPort, 0) << m_children->Output(m_pid);

    constexpr size_t kSize = 150000;
    Bytes sent(kSize);
    for (size_t i = 0; i < kSize; ++i)
        sent[i] = static_cast<uint8_t>((i * 7919) >> 5);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(linkPort);
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const auto start = SteadyClock::now();
    std::thread sender([&] {
        EXPECT_EQ(::send(s, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        ::shutdown(s, SHUT_WR);
    });
    Bytes received;
    double firstByte = -1;
    uint8_t buffer[8192];
    pollfd p{s, POLLIN, 0};
    while (received.size() < kSize && SecondsSince(start) < 30 && ::poll(&p, 1, 1000) >= 0) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n < 0)
            continue;
        if (firstByte < 0)
            firstByte = SecondsSince(start);
        received.insert(received.end(), buffer, buffer + n);
    }
    const double whole = SecondsSince(start);
    sender.join();
    // The link passes the echo's close on once the last byte is through.
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_EQ(::recv(s, buffer, sizeof buffer, MSG_DONTWAIT), 0);
    ::close(s);
    echo.join();
    ::close(listener);

    EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
    // Out and back: at least the round trip before the first byte, and the
    // stream's time on the wire (one way; the other overlaps) on top of it.
    EXPECT_GE(firstByte, 0.300);
    EXPECT_GE(whole, 0.300 + 0.300);
    EXPECT_EQ(Stats(), "ok 150000 150000 0");
}

TEST_F(LinkProcess, DatagramsAreDelayedAndLostAsToldAndCounted)
{
    uint16_t echoPort = 0;
    const int echoSocket = Listen(SOCK_DGRAM, &echoPort);
    ASSERT_GE(echoSocket, 0);
    constexpr int kDatagrams = 200;
    std::thread echo([echoSocket] {
        uint8_t buffer[64];
        pollfd p{echoSocket, POLLIN, 0};
        // Ends after a second without datagrams.
        while (::poll(&p, 1, 1000) == 1) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(echoSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n > 0)
                ::sendto(echoSocket, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    });
    const uint16_t linkPort = StartLink(echoPort, {"--udp", "--delay-ms", "100", "--loss", "0.3:5"});
    ASSERT_NE(linkPort, 0) << m_children->Output(m_pid);

    uint16_t ownPort = 0;
    const int s = Listen(SOCK_DGRAM, &ownPort);
    const sockaddr_in to = Loopback(linkPort);
    const auto start = SteadyClock::now();
    for (int i = 0; i < kDatagrams; ++i) {
        const uint8_t number[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        ::sendto(s, number, sizeof number, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::vector<int> back;
    double first = -1;
    pollfd p{s, POLLIN, 0};
    while (::poll(&p, 1, 1500) == 1) {
        uint8_t number[2];
        if (::recv(s, number, sizeof number, 0) == 2) {
            if (first < 0)
                first = SecondsSince(start);
            back.push_back(number[0] | (number[1] << 8));
        }
    }
    echo.join();
    ::close(s);
    ::close(echoSocket);

    EXPECT_GE(first, 0.200);
    EXPECT_TRUE(std::is_sorted(back.begin(), back.end()));
    // 30 % each way: about half come back; each missing one is counted lost.
    EXPECT_GT(back.size(), 40u);
    EXPECT_LT(back.size(), 160u);
    const std::string stats = Stats();
    unsigned long long up = 0, down = 0, lost = 0;
    ASSERT_EQ(std::sscanf(stats.c_str(), "ok %llu %llu %llu", &up, &down, &lost), 3) << stats;
    EXPECT_EQ(back.size() + lost, static_cast<size_t>(kDatagrams));
    // Two bytes a datagram: what came back is all that entered the way back.
    EXPECT_EQ(down, 2 * back.size());
    EXPECT_GE(up, down);
}

} // namespace
