#include "update/LocalProcess.h"
#include "update/UpdateProc.h"

#include "platform/Clock.h"
#include "platform/TempTree.h"
#include "update/CountingUi.h"
#include "update/RecordingHost.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using updatetest::CRecordingHost;
using updatetest::MakeEntry;

// Real processes of the stand-in program nvprog, copied into a temporary
// "C:\Norvane" under program file names that carry the test process's id, so
// that tests running at the same time never stop each other's programs. The
// test process adopts the started programs (subreaper) and the fixture kills
// and reaps whatever is left.
class LocalProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        m_tree.MakeFolder("drive_c/Norvane");
    }
    void TearDown() override
    {
        for (const NvPid pid : m_started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // "MONITOR" becomes "MONITOR<pid>.EXE".
    static std::string Unique(const std::string& stem) { return stem + std::to_string(::getpid()) + ".EXE"; }

    enum EStopBehaviour { ENDS_ON_STOP_REQUEST, IGNORES_STOP_REQUEST };

    // Starts a copy as the update would, and waits until it can take the stop
    // request.
    NvPid Start(const std::string& name, EStopBehaviour behaviour)
    {
        const std::string file = m_tree.Path("drive_c/Norvane/" + name);
        std::error_code ec;
        std::filesystem::copy_file(NV_NVPROG_PATH, file, std::filesystem::copy_options::skip_existing, ec);
        if (behaviour == IGNORES_STOP_REQUEST)
            m_tree.WriteFile("drive_c/Norvane/" + name + ".ignore-stop", "");
        else
            std::filesystem::remove(file + ".ignore-stop", ec);
        NvPid pid = 0;
        EXPECT_TRUE(NvStartDetached("C:\\Norvane\\" + name, {}, "C:\\Norvane", &pid));
        if (pid <= 0)
            return 0;
        m_started.push_back(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!StartedPids(name).count(pid)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << name << " did not start";
                return 0;
            }
            ::usleep(2000);
        }
        return pid;
    }
    std::set<NvPid> StartedPids(const std::string& name) const
    {
        std::istringstream lines(m_tree.ReadFile("drive_c/Norvane/" + name + ".started"));
        std::set<NvPid> pids;
        for (NvPid pid; lines >> pid;)
            pids.insert(pid);
        return pids;
    }
    // How a started program ended: reaped here, since the test adopted it.
    static std::string HowItEnded(NvPid pid)
    {
        int status = 0;
        for (int i = 0; i < 5000; ++i) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                if (WIFEXITED(status))
                    return "exit " + std::to_string(WEXITSTATUS(status));
                return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "?";
            }
            if (r < 0)
                return "not ours";
            ::usleep(1000);
        }
        return "still running";
    }

    CTempTree m_tree;
    std::vector<NvPid> m_started;
    CRecordingHost m_host{MakeEntry(100)};
    CUpdateProc m_step;
};

TEST_F(LocalProcessTest, ProgramsAreFoundByFileNameIgnoringCase)
{
    const std::string name = Unique("MONITOR");
    const NvPid pid = Start(name, ENDS_ON_STOP_REQUEST);
    ASSERT_GT(pid, 0);

    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    NvPid found = 0;
    ASSERT_EQ(FindProcessId(lower, &found), 1);
    EXPECT_EQ(found, pid);
    int thread = 0;
    ASSERT_EQ(FindProcessThread(pid, &thread), 1);
    EXPECT_EQ(thread, pid);   // the main thread

    EXPECT_EQ(FindProcessId(Unique("GATEWAY"), &found), 0);
    ::kill(pid, SIGKILL);
    HowItEnded(pid);
    EXPECT_EQ(FindProcessId(name, &found), 0);
    EXPECT_EQ(FindProcessThread(pid, &thread), 0);
}

TEST_F(LocalProcessTest, ProgramThatEndsOnTheStopRequestIsStoppedPolitely)
{
    const std::string name = Unique("MONITOR");
    const NvPid pid = Start(name, ENDS_ON_STOP_REQUEST);
    ASSERT_GT(pid, 0);

    EXPECT_EQ(m_step.ShutdownLocalProcess(m_host, name), 1);

    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"Shutting Down " + name + "...", name + " found, shutting down",
                                                      "Process " + name + " shutdown OK"}));
    EXPECT_EQ(HowItEnded(pid), "exit 0");   // its own exit, not the forced stop
}

TEST_F(LocalProcessTest, ProgramThatIgnoresTheStopRequestIsTerminatedAfterTwentySeconds)
{
    const std::string name = Unique("GATEWAY");
    const NvPid pid = Start(name, IGNORES_STOP_REQUEST);
    ASSERT_GT(pid, 0);

    CFakeClock fake(0xFFFFC000u);   // the wait runs across the wrap of the counter
    CScopedClock scope(&fake);
    updatetest::CCountingUi ui;
    CScopedUiBackend uiScope(&ui);
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(m_step.ShutdownLocalProcess(m_host, name), 1);
    // The window answers through both waits.
    EXPECT_LE(ui.LongestGap(0xFFFFC000u, fake.TickCount()), 100u);

    EXPECT_EQ(m_host.lines,
              (std::vector<std::string>{"Shutting Down " + name + "...", name + " found, shutting down",
                                        "Shutdown MESSAGE Failed, Terminating Process.",
                                        "TerminateProcess " + name + " shutdown OK"}));
    const uint32_t waited = fake.TickCount() - 0xFFFFC000u;
    EXPECT_GE(waited, 20000u);
    EXPECT_LT(waited, 25000u);   // the forced stop took effect at once
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(60));
    EXPECT_EQ(HowItEnded(pid), "signal " + std::to_string(SIGKILL));
}

// A fake clock on which every sleep lasts at least a second: a 20 s wait
// takes a few dozen looks at the process table instead of hundreds.
class CCoarseClock : public CFakeClock {
public:
    using CFakeClock::CFakeClock;
    void Sleep(uint32_t ms) override { CFakeClock::Sleep(ms < 1000 ? 1000 : ms); }
};

// Two copies that ignore the stop request: the forced stop ends the first
// one found, the other is still listed 20 s later. The stop failed: 0, and
// no line claims otherwise.
TEST_F(LocalProcessTest, ProgramStillListedTwentySecondsAfterTheForcedStopIsAFailure)
{
    const std::string name = Unique("GATEWAY");
    const NvPid first = Start(name, IGNORES_STOP_REQUEST);
    const NvPid second = Start(name, IGNORES_STOP_REQUEST);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    CCoarseClock fake(1000);
    CScopedClock scope(&fake);
    EXPECT_EQ(m_step.ShutdownLocalProcess(m_host, name), 0);

    EXPECT_EQ(m_host.lines,
              (std::vector<std::string>{"Shutting Down " + name + "...", name + " found, shutting down",
                                        "Shutdown MESSAGE Failed, Terminating Process."}));
    EXPECT_GE(fake.TickCount() - 1000, 40000u) << "20 s for the stop request, 20 s after the forced stop";
    EXPECT_LT(fake.TickCount() - 1000, 45000u);
    ASSERT_NE(NvProcessRunning(first), NvProcessRunning(second)) << "exactly one copy was stopped by force";
    EXPECT_EQ(HowItEnded(NvProcessRunning(first) ? second : first), "signal " + std::to_string(SIGKILL));
}

TEST_F(LocalProcessTest, ProgramThatIsNotRunningCountsAsStopped)
{
    const std::string name = Unique("NVPLAYER");
    EXPECT_EQ(m_step.ShutdownLocalProcess(m_host, name), 1);
    EXPECT_EQ(m_host.lines,
              (std::vector<std::string>{"Shutting Down " + name + "...", "Cannot find process " + name + "."}));
}

// The stop request goes to the first process found only; the wait lasts until
// no process of the name is left, so the second one is terminated once the
// 20 s have passed.
TEST_F(LocalProcessTest, OfTwoProcessesOfOneNameTheSecondIsTerminated)
{
    const std::string name = Unique("NVPLAYER");
    const NvPid first = Start(name, ENDS_ON_STOP_REQUEST);
    const NvPid second = Start(name, ENDS_ON_STOP_REQUEST);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    NvPid found = 0;
    ASSERT_EQ(FindProcessId(name, &found), 1);
    const NvPid asked = found;
    const NvPid other = asked == first ? second : first;

    CFakeClock fake(1000);
    CScopedClock scope(&fake);
    EXPECT_EQ(m_step.ShutdownLocalProcess(m_host, name), 1);

    EXPECT_EQ(m_host.lines,
              (std::vector<std::string>{"Shutting Down " + name + "...", name + " found, shutting down",
                                        "Shutdown MESSAGE Failed, Terminating Process.",
                                        "TerminateProcess " + name + " shutdown OK"}));
    EXPECT_EQ(HowItEnded(asked), "exit 0");
    EXPECT_EQ(HowItEnded(other), "signal " + std::to_string(SIGKILL));
}

}  // namespace
