// The configuration finder: record keys and addresses, and replies taken from
// a real socket on loopback.
#include "brick/BrickFinder.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

BrickConfig MakeConfig(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t macLast, uint8_t tag = 0)
{
    BrickConfig config{};
    config.bytes[0] = d;
    config.bytes[1] = c;
    config.bytes[2] = b;
    config.bytes[3] = a;
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast};
    std::memcpy(config.bytes + 16, mac, 6);
    config.bytes[99] = tag;
    return config;
}

uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return htonl(static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d);
}

TEST(BrickConfig, MacTextAndAddress)
{
    const BrickConfig config = MakeConfig(192, 168, 1, 20, 0x5E);
    EXPECT_EQ(FormatMac(config), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(config.bytes[0], 20);
    EXPECT_EQ(config.bytes[3], 192);
    EXPECT_TRUE(BrickConfigMatchesAddress(config, Address(192, 168, 1, 20)));
    EXPECT_FALSE(BrickConfigMatchesAddress(config, Address(20, 1, 168, 192)));
}

TEST(BrickFinder, OneEntryPerMacRefreshedByLaterReplies)
{
    CFakeClock clock(5000);
    CScopedClock scoped(&clock);
    CBrickFinder finder(htonl(INADDR_LOOPBACK));

    const BrickConfig first = MakeConfig(192, 168, 1, 20, 0x5E, 1);
    const BrickConfig other = MakeConfig(192, 168, 1, 30, 0x60);
    finder.TakeReply(first.bytes, sizeof first.bytes);      // answer on 444
    finder.TakeReply(other.bytes, sizeof other.bytes);
    clock.Advance(700);
    finder.TakeReply(first.bytes, sizeof first.bytes);      // the same answer on 1444
    ASSERT_EQ(finder.GetCount(), 2);
    EXPECT_EQ(finder.GetEntry(0)->lastReplyTick, 5700u);

    // A new address for the same brick replaces the record in its entry.
    const BrickConfig moved = MakeConfig(192, 168, 1, 21, 0x5E, 2);
    finder.TakeReply(moved.bytes, sizeof moved.bytes);
    ASSERT_EQ(finder.GetCount(), 2);
    EXPECT_EQ(std::memcmp(finder.GetEntry(0)->config.bytes, moved.bytes, 100), 0);
    EXPECT_EQ(finder.FindConfigForAddress(Address(192, 168, 1, 20)), nullptr);
    EXPECT_EQ(finder.FindConfigForAddress(Address(192, 168, 1, 21)), &finder.GetEntry(0)->config);
    EXPECT_EQ(finder.FindConfigForAddress(Address(192, 168, 1, 30)), &finder.GetEntry(1)->config);
    EXPECT_EQ(finder.GetEntry(2), nullptr);
}

TEST(BrickFinder, OnlyDatagramsOfExactly100BytesAreRecords)
{
    CBrickFinder finder(htonl(INADDR_LOOPBACK));
    uint8_t bytes[101] = {};
    finder.TakeReply(bytes, 99);
    finder.TakeReply(bytes, 101);
    finder.TakeReply(bytes, 0);
    EXPECT_EQ(finder.GetCount(), 0);
    finder.TakeReply(bytes, 100);
    EXPECT_EQ(finder.GetCount(), 1);
}

// Over a real socket: a query after more than a second gives the finder its
// port; a short and a long datagram in front of a record do not hold it back.
TEST(BrickFinder, ReadsRecordsBehindMalformedDatagrams)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    CBrickFinder finder(htonl(INADDR_LOOPBACK));
    clock.Advance(1000);
    finder.PollConfigs();
    EXPECT_EQ(finder.GetLocalPort(), 0) << "no query before more than 1000 ms";
    clock.Advance(1);
    finder.PollConfigs();
    const uint16_t port = finder.GetLocalPort();
    ASSERT_NE(port, 0);

    const NvSocket brick = NvCreateUdpSocket();
    ASSERT_NE(brick, kNoSocket);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const BrickConfig config = MakeConfig(127, 0, 0, 1, 0x5E);
    uint8_t big[150] = {};
    NvSendTo(brick, config.bytes, 40, to);
    NvSendTo(brick, big, sizeof big, to);
    NvSendTo(brick, config.bytes, 100, to);
    for (int i = 0; i < 3; ++i)
        finder.ReadConfigReply();
    NvCloseSocket(brick);
    ASSERT_EQ(finder.GetCount(), 1);
    EXPECT_EQ(FormatMac(finder.GetEntry(0)->config), "00-1A-2B-3C-4D-5E");
}

#ifndef _WIN32
// What arrived at a socket bound to port, one word per datagram: "Q" for a
// configuration query, "P" for a configuration packet, "?" for anything
// else, followed by the port.
std::string Arrived(NvSocket s, uint16_t port)
{
    std::string words;
    uint8_t buffer[200];
    int size;
    while ((size = NvRecvFrom(s, buffer, sizeof buffer, nullptr)) >= 0) {
        const uint32_t code = size >= 4 ? static_cast<uint32_t>(buffer[0] | buffer[1] << 8 | buffer[2] << 16 |
                                                                 static_cast<uint32_t>(buffer[3]) << 24)
                                        : 0;
        const char* kind = size == 8 && code == 4 ? "Q" : size == 104 && code == 7 ? "P" : "?";
        words += kind + std::to_string(port) + " ";
    }
    return words;
}

// As the program runs it (no port of its own), the finder's queries go to
// 444 and 1444 in turn and the configuration record goes back to 1444. The
// ports are fixed, so this runs in a network namespace of its own (a forked
// child, so the test process stays on its network) where nothing else has
// them; nothing leaves it.
TEST(BrickFinder, QueriesAlternateBetween444And1444AndTheRecordGoesTo1444)
{
    enum { kNoNamespace = 77 };
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
            ::_exit(kNoNamespace);
        NvSocket sockets[2];
        const uint16_t ports[2] = {kBrickConfigPortA, kBrickConfigPortB};
        for (int i = 0; i < 2; ++i) {
            sockets[i] = NvCreateUdpSocket();
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            local.sin_port = htons(ports[i]);
            if (sockets[i] == kNoSocket || !NvBind(sockets[i], local))
                ::_exit(1);
            NvSetBlocking(sockets[i], false);
        }
        CFakeClock clock(1000);
        CScopedClock scoped(&clock);
        std::string seen;
        {
            CBrickFinder finder(htonl(INADDR_LOOPBACK));
            for (int i = 0; i < 4; ++i) {
                clock.Advance(1001);
                finder.PollConfigs();
                seen += Arrived(sockets[0], ports[0]) + Arrived(sockets[1], ports[1]);
            }
            finder.SendConfigPacket(MakeConfig(127, 0, 0, 1, 0x5E));
            seen += Arrived(sockets[0], ports[0]) + Arrived(sockets[1], ports[1]);
        }
        const bool written = ::write(pipeFds[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(5000);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the namespace child did not finish in time";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no network namespace can be made here (needs root and iproute2)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The port all finders of a process share may stand either way when this
    // test begins: the first query goes to either, then they alternate.
    const bool from444 = seen.rfind("Q444", 0) == 0;
    const std::string expected = from444 ? "Q444 Q1444 Q444 Q1444 P1444 " : "Q1444 Q444 Q1444 Q444 P1444 ";
    EXPECT_EQ(seen, expected);
}
#endif

}  // namespace
