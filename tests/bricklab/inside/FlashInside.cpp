// The brick flash step inside the lab's pc namespace: a real configuration
// query by broadcast, the real downloader, and a simulated brick on s1.
//
// Started by the lab tests (BrickLabTest.cpp) with NV_LAB_INSIDE=1, the
// brick's address and the release folder in the environment; on its own it
// skips.
#include "update/RecordingHost.h"

#include "brick/FlashBrick.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Real time, except that a socket wait that would time out looks at the
// socket for 2 ms and then jumps ahead: a block whose acknowledgement was
// lost is sent again after a quarter of a second instead of 2.5 s, while
// sleeps (the brick's reboot) take their real time.
class CAcceleratedClock : public CClock {
public:
    uint32_t TickCount() override { return m_real.TickCount() + m_ahead; }
    void Sleep(uint32_t ms) override { m_real.Sleep(ms); }
    int WaitFd(int fd, bool wantWrite, uint32_t ms) override
    {
        const uint32_t slice = ms < 2 ? ms : 2;
        const int r = m_real.WaitFd(fd, wantWrite, slice);
        if (r == 0)
            m_ahead += ms - slice;
        return r;
    }

private:
    CRealClock m_real;
    uint32_t m_ahead = 0;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(FlashInside, ProgramsTheBrickAndFindsItAgain)
{
    if (Env("NV_LAB_INSIDE") != "1")
        GTEST_SKIP() << "runs only when started inside the lab by the lab tests";
    ASSERT_FALSE(NvInHostNetwork()) << "must run in the lab's pc namespace";
    ASSERT_TRUE(NvSetCurrentFolder(Env("NV_RELEASE")));
    CAcceleratedClock clock;
    CScopedClock scoped(&clock);

    in_addr brick{};
    ASSERT_EQ(inet_pton(AF_INET, Env("NV_BRICK_ADDR").c_str(), &brick), 1);
    updatetest::CRecordingHost host(CSystemEntry("BRICK", brick.s_addr, 0, 2, 4));
    CFlashBrick step;
    const int result = step.Execute(host);
    for (const std::string& line : host.lines)
        std::printf("LOG: %s\n", line.c_str());
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(step.IsFinished());
    EXPECT_FALSE(step.HasFailed());

    const std::vector<std::string>& lines = host.lines;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Getting Brick Config...");
    EXPECT_EQ(lines[1], "Got Brick Config OK");
    EXPECT_EQ(lines[2], "MAC: " + Env("NV_BRICK_MAC"));
    EXPECT_EQ(lines[3].rfind("Connecting UDP Downloader...", 0), 0u);
    EXPECT_TRUE(HasLine(lines, "FOUND: " + Env("NV_BRICK_ID")));
    EXPECT_TRUE(HasLine(lines, "Download Complete :)"));
    EXPECT_EQ(HasLine(lines, "File is encrypted."), Env("NV_ENCIPHERED") == "1");
}

}  // namespace
