// Whether the release folder holds a release for a system: a generated
// release holds one for every kind of system; each part a kind needs, taken
// away or replaced by a folder, is named, and parts another kind needs are
// not asked for; a board needs one of the firmware images it may load.
#include "update/ReleaseCheck.h"

#include "common/SystemEntry.h"
#include "platform/TempTree.h"
#include "sim/release/ReleaseTree.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

class ReleaseCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        std::string error;
        ASSERT_TRUE(WriteReleaseTree(m_tree.Path("release"), CReleaseTreeOptions{}, nullptr, &error)) << error;
        std::filesystem::current_path(m_tree.Path("release"));
    }

    CTempTree m_tree;
};

TEST_F(ReleaseCheckTest, NamesThePartAKindOfSystemNeeds)
{
    enum Change { NONE, REMOVE, FOLDER };
    struct Case {
        uint8_t type;
        const char* part;   // "/"-separated, under the release
        Change change;
        std::string missing;
    };
    const std::vector<Case> cases{
        {1, "", NONE, ""},
        {6, "", NONE, ""},
        {7, "", NONE, ""},
        {100, "", NONE, ""},
        {6, "GATEWAY_X86C/GATEWAY.EXE", REMOVE, "GATEWAY_X86C\\GATEWAY.EXE"},
        {6, "GATEWAY_X86C/MONITOR.EXE", FOLDER, "GATEWAY_X86C\\MONITOR.EXE"},
        {6, "OS/X86C/NK.BIN", REMOVE, "OS\\X86C\\NK.BIN"},
        {7, "OS/X86C/NK.BIN", REMOVE, ""},
        {1, "LAME_ENC.DLL", REMOVE, "LAME_ENC.DLL"},
        {7, "LAME_ENC.DLL", REMOVE, ""},
        {100, "NVCONFIG.EXE", FOLDER, "NVCONFIG.EXE"},
        {7, "GATEWAY_ARMV4IA/NV_SSL.DLL", REMOVE, "GATEWAY_ARMV4IA\\NV_SSL.DLL"},
        {6, "GATEWAY_X86C/NV_SSL.DLL", REMOVE, ""},
        {1, "GATEWAY_WIN32", REMOVE, "GATEWAY_WIN32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.part);
        // A fresh release each time, entered anew.
        std::filesystem::current_path(m_tree.Root());
        std::filesystem::remove_all(m_tree.Path("release"));
        std::string error;
        ASSERT_TRUE(WriteReleaseTree(m_tree.Path("release"), CReleaseTreeOptions{}, nullptr, &error)) << error;
        std::filesystem::current_path(m_tree.Path("release"));
        const std::filesystem::path part = m_tree.Path(std::string("release/") + c.part);
        if (c.change != NONE)
            std::filesystem::remove_all(part);
        if (c.change == FOLDER)
            std::filesystem::create_directories(part);
        EXPECT_EQ(MissingReleasePart(CSystemEntry("SYS", 0, 0, c.type, 8), {}), c.missing);
    }
}

TEST_F(ReleaseCheckTest, AnEmptyFolderIsNoReleaseForAnyKind)
{
    m_tree.MakeFolder("empty");
    std::filesystem::current_path(m_tree.Path("empty"));
    EXPECT_EQ(MissingReleasePart(CSystemEntry("SYS", 0, 0, 6, 8), {}), "GATEWAY_X86C");
    EXPECT_EQ(MissingReleasePart(CSystemEntry("SYS", 0, 0, 100, 0), {}), "GATEWAY_WIN32");
    EXPECT_EQ(MissingReleasePart(CSystemEntry("SYS", 0, 0, 2, 4), {"CLIMATE.BIN", "POOL.BIN"}),
              "a firmware image (CLIMATE.BIN, POOL.BIN)");
}

TEST_F(ReleaseCheckTest, ABoardNeedsOneOfItsFirmwareImages)
{
    const CSystemEntry board("SYS", 0, 0, 2, 4);
    EXPECT_EQ(MissingReleasePart(board, {"CLIMATE.BIN"}), "");
    EXPECT_EQ(MissingReleasePart(board, {"NO-SUCH.BIN", "POOL.BIN"}), "");
    std::filesystem::remove(m_tree.Path("release/CLIMATE.BIN"));
    EXPECT_EQ(MissingReleasePart(board, {"CLIMATE.BIN"}), "a firmware image (CLIMATE.BIN)");
    // A board takes nothing of the gateway folders.
    std::filesystem::remove_all(m_tree.Path("release/GATEWAY_WIN32"));
    EXPECT_EQ(MissingReleasePart(board, {"POOL.BIN"}), "");
}

}  // namespace
