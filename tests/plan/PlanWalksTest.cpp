// The walks over the release tree and the release-file filter, on small
// hand-made trees with what a release tree should not hold: hidden files,
// sub-folders, links out of the tree, a pipe, folders named like files and
// names that look like paths.
#include "PlanSteps.h"

#include "platform/TempTree.h"

#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using Lines = std::vector<std::string>;
using plantest::Describe;

TEST(PlanFilter, WindowsCeSystemsLeaveOutNamesBeginningWithDll)
{
    const struct {
        const char* name;
        bool onWindows;
        bool onWindowsCe;
    } cases[] = {
        {"DLLHOST.TTF", true, false},
        {"dllcache.dat", true, false},   // case does not matter
        {"Dll", true, false},
        {"DL.DAT", true, true},
        {"ABC.DLL", true, true},         // the extension does not matter
        {"NV_SSL.DLL", true, true},
        {"", true, true},
    };
    CNVObList<CUpdateProc> none;
    for (const uint8_t type : {1, 100, 6, 7}) {
        const CSystemEntry entry("TEST", 0, 0, type, 0);
        const CUpdatePlan plan(entry, none, {});
        const bool windowsCe = type == 6 || type == 7;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on type " + std::to_string(type));
            EXPECT_EQ(plan.IsReleaseFileWanted(c.name), (windowsCe ? c.onWindowsCe : c.onWindows) ? 1 : 0);
        }
    }
}

#ifndef _WIN32
// The hostile entries (links, a pipe, names holding a backslash) are made
// with Linux's calls; on Windows most of them cannot exist.
class PlanWalksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tree.Ok()); }

    void Link(const std::string& relative, const std::string& target) const
    {
        std::filesystem::create_symlink(target, m_tree.Path(relative));
    }
    void Pipe(const std::string& relative) const
    {
        ASSERT_EQ(::mkfifo(m_tree.Path(relative).c_str(), 0644), 0);
    }

    // A walked folder holding every kind of entry; spelled in other case
    // than the folder table does.
    void MakeHostileFonts() const
    {
        m_tree.WriteFile("Fonts/b.ttf", "bb");
        m_tree.WriteFile("Fonts/A.TTF", "aaaa");
        m_tree.WriteFile("Fonts/DLLX.TTF", "d");
        m_tree.WriteFile("Fonts/.HIDDEN.TTF", "h");
        m_tree.WriteFile("Fonts/SUB/C.TTF", "c");
        m_tree.WriteFile("Fonts/..\\..\\EVIL.TTF", "e");
        m_tree.WriteFile("OUTSIDE/SECRET.TTF", "s");
        Link("Fonts/LINK.TTF", m_tree.Path("OUTSIDE/SECRET.TTF"));
        Link("Fonts/DIRLINK", m_tree.Path("OUTSIDE"));
        Link("Fonts/BROKEN.TTF", m_tree.Path("nowhere"));
        Pipe("Fonts/PIPE.TTF");
    }

    // The same awkward entries in a gateway folder and its DRIVERS.
    void MakeHostileGateway(const std::string& gateway) const
    {
        m_tree.WriteFile(gateway + "/A.HEX", "a");
        m_tree.WriteFile(gateway + "/b.hex", "b");
        m_tree.WriteFile(gateway + "/DLLX.HEX", "d");
        m_tree.WriteFile(gateway + "/C.HEX.BAK", "c");
        m_tree.WriteFile(gateway + "/.E.HEX", "e");
        m_tree.MakeFolder(gateway + "/D.HEX");
        Link(gateway + "/LINK.HEX", "/etc/hostname");
        m_tree.WriteFile(gateway + "/DRIVERS/ABC.DLL", "abc");
        m_tree.WriteFile(gateway + "/DRIVERS/zw.dll", "zw");
        m_tree.WriteFile(gateway + "/DRIVERS/DLLCORE.DLL", "core");
        m_tree.WriteFile(gateway + "/DRIVERS/README.TXT", "r");
        m_tree.WriteFile(gateway + "/DRIVERS/.X.DLL", "x");
        m_tree.MakeFolder(gateway + "/DRIVERS/SUB.DLL");
        Link(gateway + "/DRIVERS/LINK.DLL", "/etc/hostname");
    }

    CTempTree m_tree;
};

TEST_F(PlanWalksTest, FolderWalkCopiesPlainFilesOfThatFolderOnly)
{
    MakeHostileFonts();
    const struct {
        uint8_t type;
        Lines expected;
    } cases[] = {
        {1,
         {"copy FONTS\\A.TTF > FONTS\\A.TTF", "copy FONTS\\b.ttf > FONTS\\b.ttf", "copy FONTS\\DLLX.TTF > FONTS\\DLLX.TTF",
          "copy FONTS\\PIPE.TTF > FONTS\\PIPE.TTF"}},
        {7, {"copy FONTS\\A.TTF > FONTS\\A.TTF", "copy FONTS\\b.ttf > FONTS\\b.ttf", "copy FONTS\\PIPE.TTF > FONTS\\PIPE.TTF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const CSystemEntry entry("TEST", 0, 0, c.type, 0);
        CNVObList<CUpdateProc> steps;
        CUpdatePlan plan(entry, steps, {});
        plan.AddStep(PLAN_FOLDER_FILES, "FONTS");
        EXPECT_EQ(Describe(steps), c.expected);
        // Sources are measured as the steps are made; the pipe, which no
        // copy can read, counts as empty and its step fails when it runs.
        uint32_t total = 0;
        for (CUpdateProc* step : steps) {
            total += step->GetTotalSize();
            delete step;
        }
        EXPECT_EQ(total, c.type == 1 ? 7u : 6u);
    }
}

TEST_F(PlanWalksTest, PatternAndDriverWalksOfTheGatewayFolder)
{
    MakeHostileGateway("GATEWAY_X86C");
    MakeHostileGateway("gateway_win32");
    const struct {
        uint8_t type;
        int kind;
        Lines expected;
    } cases[] = {
        // No filter on the pattern walk, not even on Windows CE.
        {6, PLAN_GATEWAY_PATTERN,
         {"copy GATEWAY_X86C\\A.HEX > \\A.HEX", "copy GATEWAY_X86C\\b.hex > \\b.hex",
          "copy GATEWAY_X86C\\DLLX.HEX > \\DLLX.HEX"}},
        {6, PLAN_DRIVER_FILES,
         {"copy GATEWAY_X86C\\DRIVERS\\ABC.DLL > DRIVERS\\_ABC.DLL", "copy GATEWAY_X86C\\DRIVERS\\zw.dll > DRIVERS\\_zw.dll"}},
        {1, PLAN_DRIVER_FILES,
         {"copy GATEWAY_WIN32\\DRIVERS\\ABC.DLL > DRIVERS\\_ABC.DLL",
          "copy GATEWAY_WIN32\\DRIVERS\\DLLCORE.DLL > DRIVERS\\_DLLCORE.DLL",
          "copy GATEWAY_WIN32\\DRIVERS\\zw.dll > DRIVERS\\_zw.dll"}},
        // A Quadrel's folder is missing: nothing, and no failure.
        {7, PLAN_DRIVER_FILES, {}},
        {7, PLAN_GATEWAY_PATTERN, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " kind " + std::to_string(c.kind));
        const CSystemEntry entry("TEST", 0, 0, c.type, 0);
        CNVObList<CUpdateProc> steps;
        CUpdatePlan plan(entry, steps, {});
        plan.AddStep(c.kind, "*.HEX");
        EXPECT_EQ(Describe(steps), c.expected);
        for (CUpdateProc* step : steps)
            delete step;
    }
}

TEST_F(PlanWalksTest, NoStepOfAnyPlanReachesOutsideTheInstallation)
{
    MakeHostileFonts();
    MakeHostileGateway("GATEWAY_WIN32");
    MakeHostileGateway("GATEWAY_X86C");
    m_tree.WriteFile("FILES/..\\CONFIG.XML", "x");
    m_tree.WriteFile("FILES/OK.XML", "x");
    Link("FILES/PASSWD", "/etc/passwd");
    // Folders where the plan expects single files: their steps are still
    // made (they fail when they run) and count for nothing.
    m_tree.MakeFolder("NVCONFIG.EXE");
    m_tree.MakeFolder("GATEWAY_WIN32/MONITOR.EXE");

    for (const uint8_t type : {1, 6, 7, 100, 2}) {
        SCOPED_TRACE(static_cast<int>(type));
        plantest::CBuiltPlan plan(CSystemEntry("TEST", 0, 0, type, 4));
        int copies = 0;
        for (CUpdateProc* step : plan.steps) {
            auto* copy = dynamic_cast<CCopyFile*>(step);
            if (!copy)
                continue;
            ++copies;
            const std::string remote = copy->RemoteName();
            EXPECT_EQ(remote.find(".."), std::string::npos) << remote;
            EXPECT_EQ(remote.find(':'), std::string::npos) << remote;
            EXPECT_EQ(remote.find('/'), std::string::npos) << remote;
            EXPECT_EQ(copy->SourcePath().find("SECRET"), std::string::npos);
            EXPECT_EQ(copy->SourcePath().find("PASSWD"), std::string::npos);
            if (remote == "\\NVCONFIG.EXE" || remote == "\\MONITOR.EXE") {
                EXPECT_EQ(copy->GetTotalSize(), 0u) << remote;
            }
        }
        EXPECT_GT(copies, 0);
    }
    EXPECT_EQ(plantest::DescribePlan(CSystemEntry("TEST", 0, 0, 3, 1)),
              (Lines{"flash", "reconnect", "format", "copy FILES\\OK.XML > FILES\\OK.XML", "reboot brick", "reconnect"}));
}

#endif

}  // namespace
