#include "platform/Process.h"

#include "platform/Clock.h"
#include "platform/WinPath.h"

#include "ProcessTestSupport.h"

// The Linux process layer (signals, /proc, fork); ProcessWin32Test.cpp is
// the Windows counterpart.
#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

using processtest::Eventually;
using processtest::Find;
using processtest::Unique;

constexpr std::chrono::seconds kSettle{5};

// Copies of /bin/sleep under mixed-case names in drive C, so the name search
// is tested against names the test chose. The names carry the test process's
// id, so that copies of this suite running at the same time do not see each
// other's processes. The test process adopts every
// orphan (subreaper), and the fixture kills and reaps whatever a test
// started, so nothing outlives it.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        m_tree.MakeFolder("drive_c/Bin");
        for (const char* name : {"NvSleep.Exe", "Stubborn.EXE", "zombie.exe", "Failing.EXE"})
            std::filesystem::copy_file("/bin/sleep", m_tree.Path("drive_c/Bin/" + Unique(name)));
        m_tree.WriteFile("drive_c/Bin/NOTEXEC.EXE", "#!/bin/sh\n");
        ::chmod(m_tree.Path("drive_c/Bin/NOTEXEC.EXE").c_str(), 0644);
    }
    void TearDown() override
    {
        for (const NvPid pid : m_started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);   // ours: a direct child or adopted
        }
    }

    NvPid StartSleep(const std::string& winPath, const char* seconds)
    {
        NvPid pid = 0;
        EXPECT_TRUE(NvStartDetached(winPath, {seconds}, "C:\\BIN", &pid));
        if (pid > 0)
            m_started.push_back(pid);
        return pid;
    }
    // A direct child started with SIGTERM ignored, which survives the exec.
    NvPid ForkIgnoringTerm(const std::string& name, const char* seconds)
    {
        const std::string path = m_tree.Path("drive_c/Bin/" + Unique(name));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGTERM, SIG_IGN);
            ::execl(path.c_str(), path.c_str(), seconds, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0)
            m_started.push_back(pid);
        return pid;
    }

    CTempTree m_tree;
    std::vector<NvPid> m_started;
};

TEST_F(ProcessTest, StartedProgramRunsDetachedAndIsFoundByNameIgnoringCase)
{
    const NvPid first = StartSleep("C:\\BIN\\" + Unique("NVSLEEP.EXE"), "30");
    const NvPid second = StartSleep("c:/bin/" + Unique("nvsleep.exe"), "30");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    EXPECT_EQ(::getsid(first), first);   // a session of its own
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(first) + "/cwd"),
              m_tree.Path("drive_c/Bin"));
    std::vector<NvPid> expected = {first, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Find("nvsleep.exe"), expected);
    EXPECT_EQ(Find("NVSLEEP.EXE"), expected);
    std::vector<NvPid> none;
    ASSERT_TRUE(NvFindProcesses("NVSLEEP" + std::to_string(::getpid()), &none));   // no extension, no match
    EXPECT_TRUE(none.empty());

    std::vector<int> threads;
    ASSERT_TRUE(NvListThreads(first, &threads));
    EXPECT_EQ(threads, std::vector<int>{first});

    ASSERT_TRUE(NvRequestStop(first));
    EXPECT_TRUE(NvWaitForExit(first, 5000));
    EXPECT_FALSE(NvProcessRunning(first));
    EXPECT_EQ(Find("NvSleep.exe"), std::vector<NvPid>{second});
}

TEST_F(ProcessTest, StubbornProcessOutlastsThePoliteRequestButNotTermination)
{
    const NvPid pid = ForkIgnoringTerm("Stubborn.EXE", "30");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([] { return Find("STUBBORN.EXE").size() == 1; }, kSettle));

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
    EXPECT_TRUE(NvWaitForExit(pid, 5000));   // a zombie has ended, reaped or not
    EXPECT_TRUE(Find("stubborn.exe").empty());
}

TEST_F(ProcessTest, EndedButUnreapedProcessIsNotListed)
{
    const NvPid pid = ForkIgnoringTerm("zombie.exe", "0");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
    }, kSettle));
    EXPECT_FALSE(NvProcessRunning(pid));
    EXPECT_TRUE(Find("ZOMBIE.EXE").empty());
    EXPECT_TRUE(NvWaitForExit(pid, 0));
}

TEST_F(ProcessTest, StartFailuresAreReportedToTheCaller)
{
    const std::string failing = "C:\\BIN\\" + Unique("FAILING.EXE");
    const struct {
        std::string program;
        const char* folder;
        int error;
    } cases[] = {
        {"C:\\BIN\\MISSING.EXE", "C:\\BIN", NV_ERROR_FILE_NOT_FOUND},
        {"C:\\BIN\\NOTEXEC.EXE", "C:\\BIN", NV_ERROR_ACCESS_DENIED},   // only the exec can tell
        {"C:\\BIN", "C:\\BIN", NV_ERROR_ACCESS_DENIED},
        {failing, "C:\\MISSING", NV_ERROR_FILE_NOT_FOUND},
        {"C:\\BIN\\..\\BIN\\" + Unique("FAILING.EXE"), "C:\\BIN", NV_ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        NvPid pid = -7;
        EXPECT_FALSE(NvStartDetached(c.program, {"30"}, c.folder, &pid));
        EXPECT_EQ(pid, -7);
        EXPECT_EQ(NvLastFileError(), c.error);
    }
    EXPECT_TRUE(Find("FAILING.EXE").empty());
}

TEST_F(ProcessTest, MissingProcessCannotBeSignalledOrListed)
{
    const NvPid pid = ForkIgnoringTerm("NvSleep.Exe", "0");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    m_started.clear();
    // The id is free now (reuse within these few lines is not a concern).
    std::vector<int> threads;
    EXPECT_FALSE(NvListThreads(pid, &threads));
    EXPECT_FALSE(NvRequestStop(pid));
    EXPECT_FALSE(NvTerminateProcess(pid));
    EXPECT_FALSE(NvRequestStop(0));   // never the whole process group
}

}  // namespace
#endif
