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

#include "labsupport/LabInside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <string>

namespace {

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
