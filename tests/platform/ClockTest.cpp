#include "platform/Clock.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(Clock, FakeClockMovesOnlyWhenToldAndWraps)
{
    CFakeClock fake(0xFFFFFFF0u);
    CScopedClock scope(&fake);
    EXPECT_EQ(GetTickCountMs(), 0xFFFFFFF0u);
    SleepMs(0x20);
    EXPECT_EQ(GetTickCountMs(), 0x10u);
    fake.Advance(5);
    EXPECT_EQ(GetTickCountMs(), 0x15u);
}

TEST(Clock, ScopedClockRestoresTheRealClock)
{
    CFakeClock fake(7);
    {
        CScopedClock scope(&fake);
        EXPECT_EQ(GetTickCountMs(), 7u);
    }
    EXPECT_EQ(&GetClock() == &fake, false);
}

TEST(Clock, FakeSocketWaitAdvancesOnlyWhenNothingArrives)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    CFakeClock fake(100);
    CScopedClock scope(&fake);
    EXPECT_EQ(NvWaitReadable(pair[0], 5000), 0);
    EXPECT_EQ(GetTickCountMs(), 5100u);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(NvWaitReadable(pair[0], 5000), 1);
    EXPECT_EQ(GetTickCountMs(), 5100u);
    close(pair[0]);
    close(pair[1]);
}

TEST(Clock, RealClockSleepTakesAtLeastTheTime)
{
    const uint32_t start = GetTickCountMs();
    SleepMs(20);
    EXPECT_GE(GetTickCountMs() - start, 20u);
}
