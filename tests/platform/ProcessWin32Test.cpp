// The Windows process layer: Tool Help, the quit message, TerminateProcess
// and CreateProcess. ProcessTest.cpp is the Linux counterpart.
#ifdef _WIN32
#include "platform/Process.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

#include "ProcessTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using processtest::Eventually;
using processtest::Find;
using processtest::Unique;

// Started programs may take a while under Wine.
constexpr std::chrono::seconds kSettle{20};

// Copies of the child program under mixed-case names in this test's drive C
// folder, with the test process's id in them, so that copies of this suite
// running at the same time do not see each other's processes. Whatever a
// test started is terminated at its end.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        std::string self;
        ASSERT_TRUE(NvGetProgramPath(&self));
        const std::filesystem::path child = std::filesystem::path(self).parent_path() / "nv_platform_child.exe";
        m_tree.MakeFolder("drive_c/Bin");
        for (const char* name : {"NvChild.Exe", "Stubborn.EXE"})
            std::filesystem::copy_file(child, m_tree.Path("drive_c/Bin/" + Unique(name)));
        m_tree.WriteFile("drive_c/Bin/NOTEXEC.EXE", "not a program\n");
    }
    void TearDown() override
    {
        for (const NvPid pid : m_started) {
            NvTerminateProcess(pid);
            NvWaitForExit(pid, 5000);
        }
    }

    std::string C(const std::string& spelling) const { return m_tree.DriveC(spelling); }
    NvPid Start(const std::string& name, const std::vector<std::string>& args)
    {
        NvPid pid = 0;
        EXPECT_TRUE(NvStartDetached(C("C:\\BIN\\") + name, args, C("C:\\BIN"), &pid));
        if (pid > 0)
            m_started.push_back(pid);
        return pid;
    }

    CTempTree m_tree;
    std::vector<NvPid> m_started;
};

TEST_F(ProcessTest, StartedProgramIsFoundByItsExeNameAndEndsOnTheQuitMessage)
{
    const NvPid pid = Start(Unique("NVCHILD.EXE"), {"wait", "two words", "quote\"d"});
    ASSERT_GT(pid, 0);
    // It runs in the given folder and got its arguments as they were.
    ASSERT_TRUE(Eventually([this] { return m_tree.ReadFile("drive_c/Bin/args.txt").find('\n') != std::string::npos; }, kSettle));
    const std::string report = m_tree.ReadFile("drive_c/Bin/args.txt");
    EXPECT_EQ(report.substr(0, report.find('\n')), "wait|two words|quote\"d|");
    EXPECT_TRUE(NvSameNameIgnoringCase(report.substr(report.find('\n') + 1), m_tree.Path("drive_c\\Bin") + "\n"))
        << report;

    EXPECT_EQ(Find("nvchild.exe"), std::vector<NvPid>{pid});
    EXPECT_EQ(Find("NVCHILD.EXE"), std::vector<NvPid>{pid});
    std::vector<NvPid> none;
    ASSERT_TRUE(NvFindProcesses("NVCHILD" + std::to_string(TestProcessId()), &none));   // the .exe belongs to the name
    EXPECT_TRUE(none.empty());

    std::vector<int> threads;
    ASSERT_TRUE(NvListThreads(pid, &threads));
    EXPECT_FALSE(threads.empty());

    ASSERT_TRUE(NvRequestStop(pid));
    EXPECT_TRUE(NvWaitForExit(pid, 10000));
    EXPECT_FALSE(NvProcessRunning(pid));
    EXPECT_TRUE(Find("NvChild.exe").empty());
}

TEST_F(ProcessTest, StubbornProcessOutlastsThePoliteRequestButNotTermination)
{
    const NvPid pid = Start(Unique("Stubborn.EXE"), {"stubborn"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([this] { return !m_tree.ReadFile("drive_c/Bin/args.txt").empty(); }, kSettle));

    // The wait runs on the program's clock: 20 s of fake time pass at once.
    {
        CFakeClock fake(0xFFFFF000u);   // across the wrap of the counter
        CScopedClock scope(&fake);
        const auto realStart = std::chrono::steady_clock::now();
        ASSERT_TRUE(NvRequestStop(pid));
        EXPECT_FALSE(NvWaitForExit(pid, 20000));
        EXPECT_GE(static_cast<uint32_t>(fake.TickCount() - 0xFFFFF000u), 20000u);
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
    }
    EXPECT_TRUE(NvProcessRunning(pid));

    ASSERT_TRUE(NvTerminateProcess(pid));
    EXPECT_TRUE(NvWaitForExit(pid, 10000));
    EXPECT_TRUE(Find("stubborn.exe").empty());
}

TEST_F(ProcessTest, StartFailuresAreReportedToTheCaller)
{
    const std::string child = C("C:\\BIN\\") + Unique("NvChild.Exe");
    const struct {
        std::string program;
        std::string folder;
        int error;
    } cases[] = {
        {C("C:\\BIN\\MISSING.EXE"), C("C:\\BIN"), NV_ERROR_FILE_NOT_FOUND},
        {C("C:\\BIN\\NOTEXEC.EXE"), C("C:\\BIN"), 193},   // ERROR_BAD_EXE_FORMAT: only the start can tell
        {child, C("C:\\MISSING"), NV_ERROR_FILE_NOT_FOUND},
        {C("C:\\BIN\\..\\BIN\\") + Unique("NvChild.Exe"), C("C:\\BIN"), NV_ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        NvPid pid = -7;
        EXPECT_FALSE(NvStartDetached(c.program, {"wait"}, c.folder, &pid));
        EXPECT_EQ(pid, -7);
        EXPECT_EQ(NvLastFileError(), c.error);
    }
    EXPECT_TRUE(Find("NvChild.Exe").empty());
}

TEST_F(ProcessTest, EndedProcessCannotBeStoppedOrListed)
{
    const NvPid pid = Start(Unique("NvChild.Exe"), {"wait"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(NvTerminateProcess(pid));
    ASSERT_TRUE(NvWaitForExit(pid, 10000));
    std::vector<int> threads;
    EXPECT_FALSE(NvListThreads(pid, &threads));
    // No thread is left to take the quit message. (Terminating it again may
    // still work, as on a Linux zombie: its object can be held elsewhere.)
    EXPECT_FALSE(NvRequestStop(pid));
    EXPECT_FALSE(NvRequestStop(0));
}

}  // namespace
#endif
