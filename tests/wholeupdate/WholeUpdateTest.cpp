// Whole updates of a simulated type 6 controller: a clean run, a second run
// over an unchanged system, runs whose transfers are cut at seeded random
// points, and release trees holding what a release should not.
#include "WholeUpdateFixture.h"

#include <sys/stat.h>

#include <cstdio>

namespace wholeupdatetest {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool HasParentComponent(const std::string& relative)
{
    for (const auto& component : std::filesystem::path(relative))
        if (component == "..")
            return true;
    return false;
}

// The first update brings every file of the release onto the system byte for
// byte; a second one finds each of them unchanged and transfers nothing.
TEST_F(WholeUpdateTest, FirstUpdateDeliversTheReleaseAndASecondFindsEverythingUnchanged)
{
    StartSystem();
    const CUpdateRun first = RunUpdate();
    ASSERT_TRUE(first.succeeded) << testing::PrintToString(first.log);
    ExpectWholeFilesOnly(first);
    ASSERT_GT(first.deliveries.size(), 50u);
    EXPECT_TRUE(first.after.count("Hard Disk2/NK.BIN"));
    EXPECT_TRUE(first.after.count("_GATEWAY.EXE"));
    EXPECT_TRUE(first.after.count("DRIVERS/_ZWAVE.DLL"));

    const std::streamoff secondStart = RecordsLogSize();
    const CUpdateRun second = RunUpdate();
    ASSERT_TRUE(second.succeeded) << testing::PrintToString(second.log);
    EXPECT_EQ(second.after, first.after);
    size_t checked = 0;
    for (const std::string& line : second.log) {
        EXPECT_FALSE(StartsWith(line, "Transfer File: ")) << line;
        if (StartsWith(line, "Checking File: ")) {
            ++checked;
            EXPECT_TRUE(line.ends_with("  CheckSum OK")) << line;
        }
    }
    EXPECT_EQ(checked, second.deliveries.size());
    for (const int code : ReceivedCodes(secondStart))
        EXPECT_TRUE(code != 14032 && code != 14020 && code != 14000 && code != 14044) << code;
}

// Transfers cut at seeded random points, about half of them: each run either
// succeeds with the whole release on the system or ends with the error line,
// and no file on the system is ever part of one. From an empty system most
// runs give up somewhere in the middle; over an installation in which a few
// files changed, many get through.
TEST_F(WholeUpdateTest, CutConnectionsLeaveOnlyWholeFiles)
{
    StartSystem();
    const CUpdateRun install = RunUpdate();
    ASSERT_TRUE(install.succeeded) << testing::PrintToString(install.log);
    std::vector<std::string> installed;
    for (const CDelivery& d : install.deliveries)
        installed.push_back(d.target);

    const struct {
        const char* what;
        int changedFiles;   // -1: start from an empty system
        int seed;
    } cases[] = {
        {"empty system", -1, 101}, {"empty system", -1, 102},
        {"a few changed files", 6, 201}, {"a few changed files", 6, 202}, {"a few changed files", 6, 203},
    };
    int succeeded = 0;
    int failed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(c.seed));
        EmptySystem();
        if (c.changedFiles >= 0) {
            for (const auto& [path, bytes] : install.after)
                m_tree.WriteFile("system/" + path, bytes);
            // Older versions of every n-th delivered file, the image among
            // them, of other sizes.
            const size_t step = installed.size() / static_cast<size_t>(c.changedFiles);
            for (size_t i = static_cast<size_t>(c.seed) % step; i < installed.size(); i += step)
                m_tree.WriteFile("system/" + installed[i], "older " + std::to_string(i) + " " + installed[i]);
            m_tree.WriteFile("system/Hard Disk2/NK.BIN", "older image");
        }
        Control("cut-transfer random " + std::to_string(c.seed));
        const CUpdateRun run = RunUpdate();
        Control("cut-transfer off");
        ExpectWholeFilesOnly(run);
        (run.succeeded ? succeeded : failed) += 1;
    }
    std::printf("cut connections: %d updates succeeded, %d failed\n", succeeded, failed);
}

// A release tree that holds a pipe, folders where files belong, names that
// hold ".." or separators, hidden files and links out of the tree: the plan
// is built, the update either passes such entries over or fails cleanly at
// them, and nothing lands outside the system's installation.
TEST_F(WholeUpdateTest, HostileReleaseTreesNeverWriteOutsideTheInstallation)
{
    const std::string release = m_tree.Path("release");
    m_tree.WriteFile("OUTSIDE/SECRET.TTF", "secret");
    const struct {
        const char* what;
        std::function<void()> spoil;
        bool succeeds;
        std::string failingSource;   // the source whose step fails ("" when none)
    } cases[] = {
        {"names passed over",
         [&] {
             m_tree.WriteFile("release/FONTS/..\\..\\EVIL.TTF", "evil");
             m_tree.WriteFile("release/FONTS/..\\EVIL2.TTF", "evil");
             m_tree.WriteFile("release/FONTS/.HIDDEN.TTF", "hidden");
             m_tree.WriteFile("release/FONTS/A..B.TTF", "a legal name with two dots");
             m_tree.MakeFolder("release/FONTS/SUB.TTF");
             m_tree.MakeFolder("release/GATEWAY_X86C/DRIVERS/SUB.DLL");
             m_tree.WriteFile("release/GATEWAY_X86C/DRIVERS/..\\..\\EVIL.DLL", "evil");
             std::filesystem::create_symlink(m_tree.Path("OUTSIDE/SECRET.TTF"), release + "/FONTS/LINK.TTF");
             std::filesystem::create_symlink(m_tree.Path("OUTSIDE"), release + "/FONTS/OUT");
         },
         true, ""},
        {"a pipe in a walked folder",
         [&] { ASSERT_EQ(::mkfifo((release + "/FONTS/PIPE.TTF").c_str(), 0644), 0); }, false,
         release + "\\FONTS\\PIPE.TTF"},
        {"a folder in place of a loose file",
         [&] {
             std::filesystem::remove(release + "/NVCONFIG.EXE");
             m_tree.MakeFolder("release/NVCONFIG.EXE");
         },
         false, release + "\\NVCONFIG.EXE"},
        {"a folder in place of the OS image",
         [&] {
             std::filesystem::remove(release + "/OS/X86C/NK.BIN");
             m_tree.MakeFolder("release/OS/X86C/NK.BIN/..\\..");
         },
         false, release + "\\OS\\X86C\\NK.BIN"},
    };
    const std::vector<std::string> besideBefore = EntriesBesideReleaseAndSystem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh release and system for each case.
        std::filesystem::remove_all(release);
        std::filesystem::remove_all(m_tree.Path("system"));
        m_tree.MakeFolder("system");
        std::string error;
        ASSERT_TRUE(WriteReleaseTree(release, CReleaseTreeOptions{}, nullptr, &error)) << error;
        ASSERT_EQ(::chdir(release.c_str()), 0);
        c.spoil();
        StartSystem();

        const CUpdateRun run = RunUpdate();
        ExpectWholeFilesOnly(run);
        EXPECT_EQ(run.succeeded, c.succeeds) << testing::PrintToString(run.log);
        for (const CDelivery& d : run.deliveries) {
            EXPECT_FALSE(HasParentComponent(d.target)) << d.target;
            EXPECT_EQ(d.target.find("SECRET"), std::string::npos) << d.target;
            EXPECT_EQ(d.target.find("LINK"), std::string::npos) << d.target;
        }
        if (c.succeeds) {
            EXPECT_EQ(run.after.at("FONTS/A..B.TTF"), "a legal name with two dots");
        } else {
            // The step at the bad entry tried five times and stopped the run.
            EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "PATH: " + c.failingSource), 5)
                << testing::PrintToString(run.log);
            EXPECT_EQ(run.log[run.log.size() - 2], "PATH: " + c.failingSource);
        }
        for (const auto& [path, bytes] : run.after) {
            EXPECT_EQ(path.find("EVIL"), std::string::npos) << path;
            EXPECT_NE(bytes, "secret") << path;
        }
        EXPECT_EQ(EntriesBesideReleaseAndSystem(), besideBefore);
        m_server.reset();
        m_sim.reset();
    }
}

}  // namespace
}  // namespace wholeupdatetest
