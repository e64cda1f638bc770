// The steps on "This Computer": the installation is a temporary "C:" drive,
// and the programs are copies of the stand-in program nvprog running under
// the names the update looks for.
#include "update/RecordingHost.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TempTree.h"
#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace updatetest {
namespace {

// Each test runs one update step against m_host, which records every line the step reports; the
// test then checks those lines and the files or processes under the temporary drive_c tree.
class LocalStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        // The installation folder exists before every test; the folder-check test removes it
        // itself to see it made again.
        m_tree.MakeFolder("drive_c/Norvane");
    }
    void TearDown() override
    {
        // Programs a test started, or left behind after a failed assertion, are ended here so that
        // Running() in the next test starts from zero.
        for (const char* name : {"MONITOR.EXE", "GATEWAY.EXE", "NVPLAYER.EXE"}) {
            std::vector<NvPid> pids;
            NvFindProcesses(name, &pids);
            for (NvPid pid : pids)
                NvTerminateProcess(pid);
        }
    }

    // Starts a copy of nvprog as C:\Norvane\<name> and waits until it is
    // ready for the stop request.
    void StartProgram(const std::string& name, bool ignoreStop = false)
    {
        // The copy is made only once per name, so a second StartProgram with the same name (the
        // two players) reuses the file and ec stays clear.
        const std::string path = m_tree.Path("drive_c/Norvane/" + name);
        std::error_code ec;
        if (!std::filesystem::exists(path))
            std::filesystem::copy_file(NV_NVPROG_PATH, path, ec);
        ASSERT_FALSE(ec) << ec.message();
        if (ignoreStop)
            m_tree.WriteFile("drive_c/Norvane/" + name + ".ignore-stop", "");
        // The program adds a line to <name>.started on each start, so waiting for the count to
        // rise past this value waits for this start rather than an earlier one.
        const size_t before = StartedCount(name);
        ASSERT_TRUE(NvStartDetached("C:\\Norvane\\" + name, {}, "C:\\Norvane", nullptr));
        ASSERT_TRUE(WaitFor([&] { return StartedCount(name) > before; })) << name << " did not start";
    }

    size_t StartedCount(const std::string& name) const
    {
        // One line per start is counted, so two players started under one name give 2.
        const std::string text = m_tree.ReadFile("drive_c/Norvane/" + name + ".started");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    static size_t Running(const std::string& name)
    {
        std::vector<NvPid> pids;
        NvFindProcesses(name, &pids);
        return pids.size();
    }

    template <typename Condition>
    static bool WaitFor(Condition condition)
    {
        // 500 polls 10 ms apart give a program up to about 5 s of real time; sleep_for uses the
        // real clock, not the fake one some tests install.
        for (int i = 0; i < 500; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    CTempTree m_tree;
    // The host entry has the local-machine type, so steps act on the C: installation rather than
    // on a remote system.
    CRecordingHost m_host{MakeEntry(kTypeLocalMachine)};
};

TEST_F(LocalStepsTest, CopyMakesAReadOnlyTargetWritableAndReplacesIt)
{
    m_tree.WriteFile("release/FONTS/ARIAL.TTF", "new font");
    m_tree.WriteFile("drive_c/Norvane/FONTS/ARIAL.TTF", "old");
    // The path is given in the Windows form and in upper case while the file was written under
    // drive_c/Norvane, so the copy must handle both the case difference and the read-only bit.
    ASSERT_TRUE(NvSetReadOnly("C:\\NORVANE\\FONTS\\ARIAL.TTF", true));

    CCopyFile step(m_tree.Path("release"), "FONTS", "ARIAL.TTF", "ARIAL.TTF");
    // The total size is the source's length: "new font" is 8 bytes.
    EXPECT_EQ(step.GetTotalSize(), 8u);
    EXPECT_EQ(step.Execute(m_host), 1);
    EXPECT_TRUE(step.IsFinished());
    EXPECT_FALSE(step.HasFailed());
    EXPECT_EQ(m_tree.ReadFile("drive_c/Norvane/FONTS/ARIAL.TTF"), "new font");
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"Transfer File: FONTS\\ARIAL.TTF",
                                                      "Changing READ-ONLY bit on FILE: C:\\NORVANE\\FONTS\\ARIAL.TTF"}));
}

TEST_F(LocalStepsTest, CopyOfAMissingSourceFailsAfterFiveAttemptsAndKeepsTheTarget)
{
    // On the fake clock, starting at 1000, the retry pauses cost no real time and can be measured
    // exactly.
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    m_tree.WriteFile("drive_c/Norvane/GONE.DLL", "installed");
    CCopyFile step(m_tree.Path("release"), "", "GONE.DLL", "GONE.DLL");
    EXPECT_EQ(step.GetTotalSize(), 0u);
    // Execute returns 1 when the step succeeded and 0 when it failed.
    EXPECT_EQ(step.Execute(m_host), 0);
    EXPECT_TRUE(step.HasFailed());
    // An empty folder gives the leading backslash in the reported name; one line is written per
    // attempt.
    EXPECT_EQ(m_host.lines, std::vector<std::string>(5, "Transfer File: \\GONE.DLL"));
    // Five attempts, each followed by one pause: 5 × kRetryPauseMs ticks past the starting 1000.
    EXPECT_EQ(clock.TickCount() - 1000, 5u * CCopyFile::kRetryPauseMs);
    EXPECT_EQ(m_tree.ReadFile("drive_c/Norvane/GONE.DLL"), "installed");
}

// A release name that tries to leave the installation folder: the copy
// fails (or lands inside), and nothing appears outside drive C's Norvane.
TEST_F(LocalStepsTest, ReleaseNamesNeverWriteOutsideTheInstallation)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    m_tree.WriteFile("release/EVIL.DLL", "payload");
    const struct {
        const char* folder;
        const char* target;
    } cases[] = {
        {"", "..\\..\\EVIL.DLL"},
        {"..", "EVIL.DLL"},
        {"", "D:\\EVIL.DLL"},
        {"FONTS\\..\\..", "EVIL.DLL"},
        {"", "\\..\\EVIL.DLL"},
    };
    // Whether each copy fails or succeeds is not checked; only where EVIL.DLL ends up matters.
    for (const auto& c : cases) {
        CCopyFile step(m_tree.Path("release"), c.folder, "EVIL.DLL", c.target);
        step.Execute(m_host);
    }
    std::vector<std::string> outside;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_tree.Root())) {
        const std::string path = entry.path().string();
        // The tree is on a POSIX file system, so the paths are matched with forward slashes.
        if (entry.path().filename() == "EVIL.DLL" && path.find("/release/") == std::string::npos &&
            path.find("/drive_c/Norvane/") == std::string::npos)
            outside.push_back(path);
    }
    // gtest streams the message only when the check fails, that is only when outside has an entry.
    EXPECT_TRUE(outside.empty()) << outside.front();
}

TEST_F(LocalStepsTest, FolderCheckMakesTheInstallationAndTheFolderSilently)
{
    // With the installation gone, the first check must create it as well as APPLET.
    std::filesystem::remove_all(m_tree.Path("drive_c/Norvane"));
    CCheckDirectory parent("APPLET");
    CCheckDirectory child("APPLET\\ICONS");
    // MISSING does not exist, so this check fails: the step does not create a missing folder
    // between the installation and the last name.
    CCheckDirectory orphan("MISSING\\ICONS");
    EXPECT_EQ(parent.Execute(m_host), 1);
    EXPECT_EQ(child.Execute(m_host), 1);
    EXPECT_EQ(orphan.Execute(m_host), 0);
    EXPECT_TRUE(orphan.HasFailed());
    EXPECT_TRUE(std::filesystem::is_directory(m_tree.Path("drive_c/NORVANE/APPLET/ICONS")));
    EXPECT_TRUE(m_host.lines.empty());
}

TEST_F(LocalStepsTest, CleanEmptiesTheCachesAndRemovesLeftoversOnly)
{
    // Of these, only the top-level .TMP and .map files are removed; the backup and image-cache
    // folders are emptied but kept, and DUMPS, other files and files in subfolders stay.
    m_tree.WriteFile("drive_c/NORVANE BACKUP/old/a.bin", "x");
    m_tree.WriteFile("drive_c/Norvane/IMGCACHE/i.jpg", "x");
    m_tree.WriteFile("drive_c/Norvane/DUMPS/.keep", "x");
    m_tree.WriteFile("drive_c/Norvane/A.TMP", "x");
    m_tree.WriteFile("drive_c/Norvane/b.map", "x");
    m_tree.WriteFile("drive_c/Norvane/KEEP.DLL", "x");
    m_tree.WriteFile("drive_c/Norvane/SUB/C.TMP", "x");

    CCleanFiles step;
    EXPECT_EQ(step.Execute(m_host), 1);
    EXPECT_FALSE(step.HasFailed());
    EXPECT_TRUE(m_host.lines.empty());
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_empty(m_tree.Path("drive_c/NORVANE BACKUP")));
    EXPECT_TRUE(fs::is_empty(m_tree.Path("drive_c/Norvane/IMGCACHE")));
    EXPECT_TRUE(fs::exists(m_tree.Path("drive_c/Norvane/DUMPS/.keep")));
    EXPECT_FALSE(fs::exists(m_tree.Path("drive_c/Norvane/A.TMP")));
    EXPECT_FALSE(fs::exists(m_tree.Path("drive_c/Norvane/b.map")));
    EXPECT_TRUE(fs::exists(m_tree.Path("drive_c/Norvane/KEEP.DLL")));
    EXPECT_TRUE(fs::exists(m_tree.Path("drive_c/Norvane/SUB/C.TMP")));

    // Nothing to clean is no error.
    fs::remove_all(m_tree.Path("drive_c"));
    CCleanFiles again;
    EXPECT_EQ(again.Execute(m_host), 1);
    EXPECT_FALSE(again.HasFailed());
}

// The stop request reaches the first player only; the second is ended by
// force once the 20 s polite wait is over.
TEST_F(LocalStepsTest, SystemExitStopsMonitorGatewayAndEveryPlayer)
{
    // The fake clock lets the 20 s polite wait for the second player pass without real waiting.
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    StartProgram("MONITOR.EXE");
    StartProgram("GATEWAY.EXE");
    StartProgram("NVPLAYER.EXE");
    StartProgram("NVPLAYER.EXE");
    // Both players must be running before the step, or the forced end of the second one would go
    // untested.
    ASSERT_EQ(Running("NVPLAYER.EXE"), 2u);

    CSystemExit step;
    EXPECT_EQ(step.Execute(m_host), 1);
    EXPECT_FALSE(step.HasFailed());
    EXPECT_EQ(Running("MONITOR.EXE") + Running("GATEWAY.EXE") + Running("NVPLAYER.EXE"), 0u);
    ASSERT_FALSE(m_host.lines.empty());
    EXPECT_EQ(m_host.lines.back(), "System ShutDown OK");
    // Each program is reported stopped exactly once; the player that missed the stop request is
    // the one reported ended by TerminateProcess.
    EXPECT_EQ(std::count(m_host.lines.begin(), m_host.lines.end(), "Process MONITOR.EXE shutdown OK"), 1);
    EXPECT_EQ(std::count(m_host.lines.begin(), m_host.lines.end(), "Process GATEWAY.EXE shutdown OK"), 1);
    EXPECT_EQ(std::count(m_host.lines.begin(), m_host.lines.end(), "TerminateProcess NVPLAYER.EXE shutdown OK"), 1);
    // The monitor goes first, or it restarts the gateway it watches; the
    // players go last.
    std::vector<std::string> stopped;
    // Equal lines in a row collapse into one, so the list gives the order in which names were
    // first taken up.
    for (const std::string& line : m_host.lines)
        if (line.rfind("Shutting Down ", 0) == 0 && (stopped.empty() || stopped.back() != line))
            stopped.push_back(line);
    EXPECT_EQ(stopped, (std::vector<std::string>{"Shutting Down MONITOR.EXE...", "Shutting Down GATEWAY.EXE...",
                                                 "Shutting Down NVPLAYER.EXE..."}));
}

TEST_F(LocalStepsTest, MonitorThatIgnoresTheStopRequestIsTerminated)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    // With the marker file the monitor ignores the request, so the step must fall back to ending
    // it by force.
    StartProgram("MONITOR.EXE", true);
    CShutDownMonitor step;
    EXPECT_EQ(step.Execute(m_host), 1);
    EXPECT_FALSE(step.HasFailed());
    EXPECT_EQ(Running("MONITOR.EXE"), 0u);
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"Shutting Down MONITOR.EXE...", "MONITOR.EXE found, shutting down",
                                                      "Shutdown MESSAGE Failed, Terminating Process.",
                                                      "TerminateProcess MONITOR.EXE shutdown OK"}));
}

TEST_F(LocalStepsTest, RebootStopsTheGatewayAndStartsTheMonitorAgain)
{
    StartProgram("GATEWAY.EXE");
    std::error_code ec;
    // The monitor is installed but not running, so only the step can start it.
    std::filesystem::copy_file(NV_NVPROG_PATH, m_tree.Path("drive_c/Norvane/MONITOR.EXE"), ec);
    ASSERT_FALSE(ec);

    CRebootMachine step;
    EXPECT_EQ(step.Execute(m_host), 1);
    EXPECT_FALSE(step.HasFailed());
    EXPECT_EQ(Running("GATEWAY.EXE"), 0u);
    // The monitor is started detached, so its start note appears in real time after Execute
    // returns.
    EXPECT_TRUE(WaitFor([&] { return StartedCount("MONITOR.EXE") == 1; }));
    EXPECT_EQ(Running("MONITOR.EXE"), 1u);
}

TEST_F(LocalStepsTest, RebootFailsWhenTheMonitorCannotBeStarted)
{
    CRebootMachine step;
    // Nothing is installed: the gateway is not found, and the host gets only these two lines while
    // the step returns 0.
    EXPECT_EQ(step.Execute(m_host), 0);
    EXPECT_TRUE(step.HasFailed());
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"Shutting Down GATEWAY.EXE...", "Cannot find process GATEWAY.EXE."}));
}

}  // namespace
}  // namespace updatetest
