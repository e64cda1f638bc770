// What the plan tells about a release it cannot deliver: files too large for
// the transfer requests' 32-bit lengths (sparse files, nothing is written),
// and a current folder that was removed under the running program.
#include "PlanSteps.h"

#include "platform/TempTree.h"
#include "platform/WinPath.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;
using plantest::CBuiltPlan;
using plantest::Describe;

constexpr uint64_t kGiB = 1ull << 30;

class PlanReleaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tree.Ok()); }

    // A file of size bytes that takes no room on the disk.
    void Sparse(const std::string& relative, uint64_t size) const
    {
        m_tree.WriteFile(relative, "");
        std::filesystem::resize_file(m_tree.Path(relative), size);
    }

    // The steps that send the file at sourcePath.
    static int StepsSending(const CBuiltPlan& plan, const std::string& sourcePath)
    {
        int found = 0;
        for (CUpdateProc* step : plan.steps) {
            auto* copy = dynamic_cast<CCopyFile*>(step);
            auto* image = dynamic_cast<CCopyNKProc*>(step);
            if ((copy && copy->SourcePath() == sourcePath) || (image && image->SourcePath() == sourcePath))
                ++found;
        }
        return found;
    }

    CTempTree m_tree;
};

TEST_F(PlanReleaseTest, FilesOfTwoGigabytesOrMoreGetNoStepAndStopTheUpdateBeforeItsFirstStep)
{
    // Every way a file comes into the plan of an NC8: a walked folder, a
    // loose file, the driver, pattern and gateway-file walks, the OS image.
    const char* places[][2] = {
        {"FONTS/BIG.TTF", "FONTS\\BIG.TTF"},
        {"NVCONFIG.EXE", "NVCONFIG.EXE"},
        {"GATEWAY_X86C/DRIVERS/BIG.DLL", "GATEWAY_X86C\\DRIVERS\\BIG.DLL"},
        {"GATEWAY_X86C/BIG.HEX", "GATEWAY_X86C\\BIG.HEX"},
        {"GATEWAY_X86C/GATEWAY.EXE", "GATEWAY_X86C\\GATEWAY.EXE"},
        {"OS/X86C/NK.BIN", "OS\\X86C\\NK.BIN"},
    };
    const struct {
        uint64_t size;
        bool refused;
    } sizes[] = {
        {2 * kGiB - 1, false},
        {2 * kGiB, true},       // would go out as a negative length
        {4 * kGiB, true},       // would go out as 0
        {4 * kGiB + 10, true},  // would look like 10 bytes
    };
    m_tree.WriteFile("FONTS/SMALL.TTF", "small");
    for (const auto& place : places) {
        for (const auto& c : sizes) {
            SCOPED_TRACE(std::string(place[0]) + " of " + std::to_string(c.size));
            Sparse(place[0], c.size);
            CBuiltPlan plan(CSystemEntry("TEST", 0, 0, 6, 8));
            const std::string source = GetReleaseRoot() + "\\" + place[1];
            const Lines steps = Describe(plan.steps);
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(StepsSending(plan, GetReleaseRoot() + "\\FONTS\\SMALL.TTF"), 1);
            if (!c.refused) {
                EXPECT_EQ(steps.front(), "exit");
                EXPECT_EQ(StepsSending(plan, source), 1);
                EXPECT_EQ(plan.TotalSize(), c.size + 5);
            } else {
                ASSERT_EQ(steps.front(), "notice, stops");
                EXPECT_EQ(steps[1], "exit");
                EXPECT_EQ(StepsSending(plan, source), 0);
                EXPECT_EQ(plan.TotalSize(), 5u);
                char refusal[600];
                std::snprintf(refusal, sizeof refusal, "ERROR: File Too Large To Send (%llu bytes): %s",
                              static_cast<unsigned long long>(c.size), source.c_str());
                EXPECT_EQ(dynamic_cast<CPlanNotice*>(plan.steps.GetHead())->Lines(),
                          (Lines{refusal, "Update Not Started: files of 2 GB or more cannot be sent"}));
            }
            ASSERT_TRUE(std::filesystem::remove(m_tree.Path(place[0])));
        }
    }
}

TEST_F(PlanReleaseTest, EveryFileTooLargeIsNamedOnce)
{
    Sparse("TEXTURES/A.BMP", 3 * kGiB);
    Sparse("CHANLIST.DAT", 2 * kGiB);
    Sparse("FILES/HUGE.XML", 5 * kGiB);
    m_tree.WriteFile("FILES/OK.XML", "ok");
    const std::string root = GetReleaseRoot();
    {
        CBuiltPlan plan(CSystemEntry("TEST", 0, 0, 1, 0));
        auto* notice = dynamic_cast<CPlanNotice*>(plan.steps.GetHead());
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->StopsUpdate());
        EXPECT_EQ(notice->Lines(),
                  (Lines{"ERROR: File Too Large To Send (3221225472 bytes): " + root + "\\TEXTURES\\A.BMP",
                         "ERROR: File Too Large To Send (2147483648 bytes): " + root + "\\CHANLIST.DAT",
                         "Update Not Started: files of 2 GB or more cannot be sent"}));
    }
    // A board's files too.
    EXPECT_EQ(plantest::DescribePlan(CSystemEntry("TEST", 0, 0, 3, 1)),
              (Lines{"notice, stops", "flash", "reconnect", "format", "copy FILES\\OK.XML > FILES\\OK.XML",
                     "reboot brick", "reconnect"}));
    // This computer copies on its own disk: no length goes on a wire.
    CBuiltPlan local(CSystemEntry("TEST", 0, 0, kTypeLocalMachine, 0));
    EXPECT_EQ(Describe(local.steps).front(), "exit");
    EXPECT_EQ(StepsSending(local, root + "\\CHANLIST.DAT"), 1);
}

// The technician's release folder is deleted, or deleted and unpacked again
// under the same name, while the program runs in it: the program's current
// folder is gone and has no name any more.
#ifndef _WIN32
// Windows does not let the current folder of a running program be removed.
TEST_F(PlanReleaseTest, ARemovedCurrentFolderIsNoReleaseTreeAndNothingIsLookedForUnderTheHostRoot)
{
    const auto writeRelease = [this] {
        m_tree.WriteFile("release/NVCONFIG.EXE", "config");
        m_tree.WriteFile("release/FONTS/A.TTF", "font");
        m_tree.WriteFile("release/FILES/B.XML", "file");
        m_tree.WriteFile("release/GATEWAY_WIN32/DRIVERS/C.DLL", "driver");
    };
    const bool unpackedAgain[] = {false, true};
    for (const bool again : unpackedAgain) {
        SCOPED_TRACE(again ? "unpacked again" : "removed");
        // The plan from an empty folder, for comparison.
        m_tree.MakeFolder("empty");
        ASSERT_EQ(::chdir(m_tree.Path("empty").c_str()), 0);
        const Lines gatewayPc = plantest::DescribePlan(CSystemEntry("TEST", 0, 0, 1, 0));
        const Lines board = plantest::DescribePlan(CSystemEntry("TEST", 0, 0, 2, 4));

        writeRelease();
        ASSERT_EQ(::chdir(m_tree.Path("release").c_str()), 0);
        std::filesystem::remove_all(m_tree.Path("release"));
        if (again)
            writeRelease();
        EXPECT_FALSE(IsReleaseRootReadable());

        for (const uint8_t type : {1, 2}) {
            SCOPED_TRACE(static_cast<int>(type));
            CBuiltPlan plan(CSystemEntry("TEST", 0, 0, type, 4));
            for (CUpdateProc* step : plan.steps) {
                auto* copy = dynamic_cast<CCopyFile*>(step);
                if (!copy)
                    continue;
                const std::string source = copy->SourcePath();
                EXPECT_NE(source[0], '\\') << source << " would be read from the host's root";
                std::string host;
                EXPECT_FALSE(NvResolvePath(source, &host, NV_RESOLVE_EXISTING)) << source << " is " << host;
            }
            const Lines steps = Describe(plan.steps);
            ASSERT_FALSE(steps.empty());
            ASSERT_EQ(steps.front(), "notice");
            EXPECT_EQ(Lines(steps.begin() + 1, steps.end()), type == 1 ? gatewayPc : board);
            EXPECT_EQ(dynamic_cast<CPlanNotice*>(plan.steps.GetHead())->Lines(),
                      Lines{"ERROR: Cannot Read Release Folder, no release files found"});
        }
        ASSERT_EQ(::chdir(m_tree.Root().c_str()), 0);
        std::filesystem::remove_all(m_tree.Path("release"));
    }
}

#endif

}  // namespace
