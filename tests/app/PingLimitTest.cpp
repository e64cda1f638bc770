// Ping sockets never take the last descriptors: with an open-file limit that
// cannot be raised far enough, discovery stops making sockets while 256
// descriptors remain free, and says so on standard error. Each case lowers
// RLIMIT_NOFILE in a child process (a death-test fork), so the test program
// itself keeps its limit. Windows has no such limit (its sockets are no
// descriptors); there only the budget rule is checked.
#include "app/NVUPDATEDlg.h"
#include "app/PingTargets.h"
#include "app/SystemFacts.h"
#include "platform/Inet.h"
#include "platform/Interfaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

// Two /23 subnets on the loopback network: 1024 addresses. Making the sockets
// sends nothing.
std::vector<NvIpAddrRow> TwoSlash23()
{
    return {{htonl(0x7F010001u), htonl(0xFFFFFE00u)}, {htonl(0x7F010201u), htonl(0xFFFFFE00u)}};
}

// In the child: caps the limit (soft and hard, so it cannot be raised), makes
// the dialog and exits 0 when the sockets made and the descriptors left free
// are as expected.
[[noreturn]] void MakeSocketsUnder(rlim_t cap, size_t expectedSockets)
{
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::_Exit(10);
    const uint32_t openBefore = OpenDescriptorCount();
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG, TwoSlash23());
    const size_t made = dlg.PingSockets().size();
    size_t withSocket = 0;
    for (const auto& socket : dlg.PingSockets())
        withSocket += socket->HasSocket() ? 1 : 0;
    const uint32_t freeLeft = static_cast<uint32_t>(cap) - OpenDescriptorCount();
    std::fprintf(stderr, "made=%zu withSocket=%zu free=%u before=%u\n", made, withSocket, freeLeft, openBefore);
    const size_t expected = expectedSockets == SIZE_MAX ? cap - openBefore - kReservedDescriptors : expectedSockets;
    std::_Exit(made == expected && withSocket == made && (freeLeft >= kReservedDescriptors || made == 0) ? 0 : 1);
}

TEST(PingLimitDeathTest, SocketsStopWhile256DescriptorsRemainFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Enough for all 1024 and the reserve: all made, nothing said.
    EXPECT_EXIT(MakeSocketsUnder(4096, 1024), testing::ExitedWithCode(0), "made=1024 withSocket=1024")
        << "a sufficient limit";
    // A desktop's usual 1024: as many as leave 256 free, and it is said.
    EXPECT_EXIT(MakeSocketsUnder(1024, SIZE_MAX), testing::ExitedWithCode(0),
                "open-file limit is 1024; discovery pings [0-9]+ of 1024 local addresses so that 256 descriptors "
                "stay free")
        << "a limit of 1024";
    // Hardly more than the reserve: no ping socket at all.
    EXPECT_EXIT(MakeSocketsUnder(256, 0), testing::ExitedWithCode(0), "pings 0 of 1024 local addresses")
        << "a limit below the reserve";
}
#else
TEST(PingLimitDeathTest, SocketsStopWhile256DescriptorsRemainFree)
{
    GTEST_SKIP() << "Windows has no open-file limit on sockets: every ping socket is made";
}
#endif

TEST(PingLimit, BudgetLeavesTheReserve)
{
    struct Case {
        size_t wanted;
        uint32_t limit, openNow;
        size_t budget;
    } const cases[] = {
        {1024, 4096, 20, 1024}, {1024, 1024, 20, 748}, {1024, 276, 20, 0},
        {1024, 277, 20, 1},     {1024, 100, 200, 0},   {0, 1024, 20, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PingSocketBudget(c.wanted, c.limit, c.openNow), c.budget)
            << c.wanted << " wanted, limit " << c.limit << ", " << c.openNow << " open";
}

} // namespace
