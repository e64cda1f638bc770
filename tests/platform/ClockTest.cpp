#include "platform/Clock.h"
#include "platform/Socket.h"

#include "platform/SocketTestSupport.h"

#include <gtest/gtest.h>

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
    CLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CFakeClock fake(100);
    CScopedClock scope(&fake);
    EXPECT_EQ(NvWaitReadable(pair.A(), 5000), 0);
    EXPECT_EQ(GetTickCountMs(), 5100u);
    ASSERT_EQ(NvSend(pair.B(), "x", 1), 1);
    // The byte crosses loopback within the wait's short real slice, or a
    // later look finds it; either way the fake time has not moved past it.
    int ready = 0;
    for (int look = 0; look < 500 && ready == 0; ++look)
        ready = NvWaitReadable(pair.A(), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(NvWaitReadable(pair.A(), 5000), 1);
    EXPECT_EQ(GetTickCountMs(), 5100u);
}

TEST(Clock, RealClockSleepTakesAtLeastTheTime)
{
    const uint32_t start = GetTickCountMs();
    SleepMs(20);
    EXPECT_GE(GetTickCountMs() - start, 20u);
}
